#include "ssp/sampling.h"

#include <cmath>
#include <string>

#include "core/axis_search.h"
#include "core/constants.h"
#include "core/fatal_error.h"
#include "core/number_format.h"

namespace velm {
namespace {

constexpr const char* kAxisNames[3] = {"x", "y", "z"};

const std::vector<float>& coordinates(const SoundSpeedField& field, int axis) {
  return axis == 0 ? field.x_ssp_m : axis == 1 ? field.y_ssp_m : field.z_ssp_m;
}

[[noreturn]] void index_out_of_range(std::uint64_t index, int axis, std::uint64_t length) {
  fatal("index out of range: index " + std::to_string(index) + " on axis " +
        kAxisNames[axis] + " of length " + std::to_string(length));
}

// One axis of locate_cell; an unordered comparison names the node met.
std::uint64_t locate_index(const std::vector<float>& g, float v, int axis) {
  return locate_axis_cell(g, v, [&](std::uint64_t node) {
    fatal(std::string("locate_cell: NaN met on axis ") + kAxisNames[axis] + ": coordinate " +
          kAxisNames[axis] + " = " + format_float32(v) + " against node " + kAxisNames[axis] +
          "_ssp_m[" + std::to_string(node) + "] = " + format_float32(g[node]));
  });
}

// One axis of update_cell.
inline void walk_index(const std::vector<float>& g, float v, std::uint64_t& i, int axis) {
  walk_axis_cell(g, v, i, [&](std::uint64_t hint) { index_out_of_range(hint, axis, g.size()); });
}

// Fractional position of v in cell i, clamped to [0, 1] so that points
// outside the grid take the boundary face's values. NaN passes through.
inline float clamped_fraction(const std::vector<float>& g, float v, std::uint64_t i, int axis) {
  const std::uint64_t n = g.size();
  if (n < 2 || i > n - 2) index_out_of_range(n < 2 ? 1 : i + 1, axis, n);
  float t = (v - g[i]) / (g[i + 1] - g[i]);
  if (t < 0.0f) {
    t = 0.0f;
  } else if (t > 1.0f) {
    t = 1.0f;
  }
  return t;
}

// The body of interpolation_weights, visible to the samplers of this file so
// the per-step path has no call in it.
inline CellWeights weights_of(const SoundSpeedField& field, const Vec3& point, GridCell& cell) {
  walk_index(field.x_ssp_m, point[0], cell.ix, 0);
  walk_index(field.y_ssp_m, point[1], cell.iy, 1);
  walk_index(field.z_ssp_m, point[2], cell.iz, 2);
  const float tx = clamped_fraction(field.x_ssp_m, point[0], cell.ix, 0);
  const float ty = clamped_fraction(field.y_ssp_m, point[1], cell.iy, 1);
  const float tz = clamped_fraction(field.z_ssp_m, point[2], cell.iz, 2);
  return CellWeights{cell, 1.0f - tx, tx, 1.0f - ty, ty, 1.0f - tz, tz};
}

// Flat offsets of the eight corners of cell (ix, iy, iz) in a grid of shape
// (., ny, nz), in the summation order (0,0,0), (0,0,1), (0,1,0), ..., (1,1,1).
struct Corners {
  std::uint64_t offset[8];
  float weight[8];
};

// The corner offsets and weights ((wx_i * wy_j) * wz_k), shared by every grid.
// Checks that the far corner lies inside `grid_shape` so no read leaves it.
template <class Shape>
Corners corners(const CellWeights& w, const Shape& grid_shape) {
  const GridCell& cell = w.cell;
  const std::uint64_t index[3] = {cell.ix, cell.iy, cell.iz};
  for (int a = 0; a < 3; ++a) {
    if (index[a] >= grid_shape[a] || grid_shape[a] - index[a] < 2) {
      index_out_of_range(index[a] + 1, a, grid_shape[a]);
    }
  }
  const std::uint64_t ny = grid_shape[1];
  const std::uint64_t nz = grid_shape[2];
  const std::uint64_t base = (cell.ix * ny + cell.iy) * nz + cell.iz;
  const float wx[2] = {w.wx0, w.wx1};
  const float wy[2] = {w.wy0, w.wy1};
  const float wz[2] = {w.wz0, w.wz1};
  Corners result;
  int corner = 0;
  for (std::uint64_t i = 0; i < 2; ++i) {
    for (std::uint64_t j = 0; j < 2; ++j) {
      for (std::uint64_t k = 0; k < 2; ++k) {
        result.offset[corner] = base + (i * ny + j) * nz + k;
        result.weight[corner] = (wx[i] * wy[j]) * wz[k];
        ++corner;
      }
    }
  }
  return result;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const GridCell& cell) {
  return os << "GridCell{" << cell.ix << ", " << cell.iy << ", " << cell.iz << "}";
}

std::ostream& operator<<(std::ostream& os, const CellWeights& w) {
  return os << "CellWeights{" << w.cell << ", x: " << w.wx0 << "/" << w.wx1 << ", y: " << w.wy0
            << "/" << w.wy1 << ", z: " << w.wz0 << "/" << w.wz1 << "}";
}

std::ostream& operator<<(std::ostream& os, const SoundSpeedSample& s) {
  return os << "SoundSpeedSample{c=" << s.c << ", c_x=" << s.c_x << ", c_y=" << s.c_y
            << ", c_z=" << s.c_z << ", c_xx=" << s.c_xx << ", c_yy=" << s.c_yy
            << ", c_zz=" << s.c_zz << ", c_xy=" << s.c_xy << ", c_xz=" << s.c_xz
            << ", c_yz=" << s.c_yz << "}";
}

GridCell locate_cell(const SoundSpeedField& field, const Vec3& point) {
  GridCell cell;
  cell.ix = locate_index(field.x_ssp_m, point[0], 0);
  cell.iy = locate_index(field.y_ssp_m, point[1], 1);
  cell.iz = locate_index(field.z_ssp_m, point[2], 2);
  return cell;
}

void update_cell(const SoundSpeedField& field, const Vec3& point, GridCell& cell) {
  walk_index(field.x_ssp_m, point[0], cell.ix, 0);
  walk_index(field.y_ssp_m, point[1], cell.iy, 1);
  walk_index(field.z_ssp_m, point[2], cell.iz, 2);
}

CellWeights interpolation_weights(const SoundSpeedField& field, const Vec3& point,
                                  GridCell& cell) {
  return weights_of(field, point, cell);
}

float sound_speed_at(const SoundSpeedField& field, const Vec3& point, GridCell& cell) {
  const Corners k = corners(weights_of(field, point, cell), field.c.shape());
  const float* c = field.c.data();
  float sum = 0.0f;
  for (int corner = 0; corner < 8; ++corner) sum += k.weight[corner] * c[k.offset[corner]];
  return sum;
}

SoundSpeedSample sample_at(const SoundSpeedField& field, const Vec3& point, GridCell& cell) {
  const Corners k = corners(weights_of(field, point, cell), field.nodes.shape());
  // Each of the ten sums is the one of its own grid: it starts from 0 and
  // adds the same eight corner terms in the same order, so reading the values
  // node by node changes which memory is touched, not a single bit of the
  // result. Ten named sums (rather than an array) stay in registers, where
  // the compiler packs them into independent vector lanes without
  // reassociating any of them.
  const NodeValues* nodes = field.nodes.data();
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
  float s5 = 0.0f, s6 = 0.0f, s7 = 0.0f, s8 = 0.0f, s9 = 0.0f;
  for (int corner = 0; corner < 8; ++corner) {
    const float* v = nodes[k.offset[corner]].data();
    const float w = k.weight[corner];
    s0 += w * v[0];
    s1 += w * v[1];
    s2 += w * v[2];
    s3 += w * v[3];
    s4 += w * v[4];
    s5 += w * v[5];
    s6 += w * v[6];
    s7 += w * v[7];
    s8 += w * v[8];
    s9 += w * v[9];
  }
  return SoundSpeedSample{s0, s1, s2, s3, s4, s5, s6, s7, s8, s9};
}

float limit_step_to_node_planes(const SoundSpeedField& field, const Vec3& point,
                                const Vec3& direction, const GridCell& cell, float h) {
  const std::uint64_t index[3] = {cell.ix, cell.iy, cell.iz};
  for (int a = 0; a < 3; ++a) {
    const float d = direction[a];
    // A ray running parallel to this axis's node planes never meets one.
    if (std::fabs(d) <= kNodePlaneDirectionEpsilon) continue;
    const std::vector<float>& g = coordinates(field, a);
    const std::uint64_t plane_index = d > 0.0f ? index[a] + 1 : index[a];
    if (index[a] >= g.size() || plane_index >= g.size()) {
      index_out_of_range(plane_index, a, g.size());
    }
    const float s = (g[plane_index] - point[a]) / d;
    // s at or near 0 is the plane the ray has just reached (the hint still
    // names the cell it came from); it must not stall the step.
    if (s > kNodePlaneDistanceEpsilon && s < h) h = s;
  }
  return h;
}

}  // namespace velm
