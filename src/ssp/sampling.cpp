#include "ssp/sampling.h"

#include <cmath>
#include <string>

#include "core/axis_search.h"
#include "core/fatal_error.h"
#include "core/float_helpers.h"
#include "core/float_lanes.h"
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

// Cell i must have its upper node on the axis.
inline void check_cell_on_axis(const std::vector<float>& g, std::uint64_t i, int axis) {
  const std::uint64_t n = g.size();
  if (n < 2 || i > n - 2) index_out_of_range(n < 2 ? 1 : i + 1, axis, n);
}

// Fractional position of v in cell i, clamped to [0, 1].
inline float clamped_fraction(const std::vector<float>& g, float v, std::uint64_t i, int axis) {
  check_cell_on_axis(g, i, axis);
  return clamp_unit((v - g[i]) / (g[i + 1] - g[i]));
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

// The flat offsets of the corners of `cell`, after checking that its far
// corner lies inside `grid_shape` so no read leaves the grid.
template <class Shape>
void corner_offsets(const GridCell& cell, const Shape& grid_shape, std::uint64_t (&offset)[8]) {
  const std::uint64_t index[3] = {cell.ix, cell.iy, cell.iz};
  for (int a = 0; a < 3; ++a) {
    if (index[a] >= grid_shape[a] || grid_shape[a] - index[a] < 2) {
      index_out_of_range(index[a] + 1, a, grid_shape[a]);
    }
  }
  const std::uint64_t ny = grid_shape[1];
  const std::uint64_t nz = grid_shape[2];
  const std::uint64_t base = (cell.ix * ny + cell.iy) * nz + cell.iz;
  int corner = 0;
  for (std::uint64_t i = 0; i < 2; ++i) {
    for (std::uint64_t j = 0; j < 2; ++j) {
      for (std::uint64_t k = 0; k < 2; ++k) offset[corner++] = base + (i * ny + j) * nz + k;
    }
  }
}

template <class Shape>
Corners corners(const CellWeights& w, const Shape& grid_shape) {
  Corners result;
  corner_offsets(w.cell, grid_shape, result.offset);
  store_weights(corner_weights(FloatLanes{w.wx1, w.wy1, w.wz1, 0.0f}), result.weight);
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
  // The plain reference twin of the cached sampler: its own walk, weights
  // and eight-corner sums, each grid's sum from 0 in summation order.
  const Corners k = corners(weights_of(field, point, cell), field.nodes.shape());
  const NodeValues* nodes = field.nodes.data();
  NodeValues sum{};
  for (int corner = 0; corner < 8; ++corner) {
    const NodeValues& v = nodes[k.offset[corner]];
    for (std::size_t q = 0; q < kNodeValueCount; ++q) sum[q] += k.weight[corner] * v[q];
  }
  return SoundSpeedSample{sum[0], sum[1], sum[2], sum[3], sum[4],
                          sum[5], sum[6], sum[7], sum[8], sum[9]};
}

CellNodes cell_nodes(const SoundSpeedField& field, const GridCell& cell) {
  const std::uint64_t index[3] = {cell.ix, cell.iy, cell.iz};
  for (int a = 0; a < 3; ++a) check_cell_on_axis(coordinates(field, a), index[a], a);
  std::uint64_t offset[8];
  corner_offsets(cell, field.nodes.shape(), offset);
  CellNodes nodes;
  for (int a = 0; a < 3; ++a) {
    const std::vector<float>& g = coordinates(field, a);
    const std::uint64_t i = index[a];
    nodes.lower[a] = g[i];
    nodes.upper[a] = g[i + 1];
    nodes.keeps_span[static_cast<std::size_t>(a)] = cell_keeps_span(g, i);
  }
  const NodeValues* values = field.nodes.data();
  for (std::size_t corner = 0; corner < 8; ++corner) nodes.corners[corner] = &values[offset[corner]];
  return nodes;
}

float node_plane_ahead(const SoundSpeedField& field, const GridCell& cell, int axis, bool up) {
  const std::uint64_t index[3] = {cell.ix, cell.iy, cell.iz};
  const std::vector<float>& g = coordinates(field, axis);
  const std::uint64_t plane_index = up ? index[axis] + 1 : index[axis];
  if (index[axis] >= g.size() || plane_index >= g.size()) {
    index_out_of_range(plane_index, axis, g.size());
  }
  return g[plane_index];
}

}  // namespace velm
