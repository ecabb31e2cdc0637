#include "ssp/sampling.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/axis_search.h"
#include "core/constants.h"
#include "core/fatal_error.h"
#include "core/number_format.h"
#include "core/quotient_bound.h"

namespace velm {
namespace {

using sampling_detail::cache_holds;
using sampling_detail::corner_weights;
using sampling_detail::store_weights;
using sampling_detail::WeightLanes;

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
  store_weights(corner_weights(w.wx1, w.wy1, w.wz1), result.weight);
  return result;
}

// The box of the cached cell whose points lie, in exact arithmetic, at
// least r = max(reach_m, 0) * kTangentBound from each of its six node
// planes (step_reach_radius, face_above and face_below round each bound
// outwards). An infinite reach gives faces no point passes; a NaN reach reads
// 0, and no step is at most it.
void set_clear_box(CellCache& cache) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  const float r = step_reach_radius(cache.reach_m);
  for (int a = 0; a < 3; ++a) {
    cache.clear.lower[a] = face_above(cache.lower[a], r);
    cache.clear.upper[a] = face_below(cache.upper[a], r);
  }
  cache.clear.lower[3] = -kInfinity;
  cache.clear.upper[3] = kInfinity;
}

// Reads cell `cell` of `field` into `cache`, stopping as sample_at does: the
// coordinate lists x, y, z first, then the interleaved nodes.
void load_cell(const SoundSpeedField& field, const GridCell& cell, CellCache& cache) {
  const std::uint64_t index[3] = {cell.ix, cell.iy, cell.iz};
  for (int a = 0; a < 3; ++a) check_cell_on_axis(coordinates(field, a), index[a], a);
  std::uint64_t offset[8];
  corner_offsets(cell, field.nodes.shape(), offset);
  for (int a = 0; a < 3; ++a) {
    const std::vector<float>& g = coordinates(field, a);
    const std::uint64_t i = index[a];
    cache.lower[a] = g[i];
    cache.upper[a] = g[i + 1];
    cache.width[a] = g[i + 1] - g[i];
    cache.lower_lanes[static_cast<std::size_t>(a)] = cache.lower[a];
    cache.width_lanes[static_cast<std::size_t>(a)] = cache.width[a];
    const bool keeps = cell_keeps_span(g, i);
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    cache.keep.lower[static_cast<std::size_t>(a)] = keeps ? g[i] : kInfinity;
    cache.keep.upper[static_cast<std::size_t>(a)] = keeps ? g[i + 1] : -kInfinity;
  }
  cache.lower_lanes[3] = 0.0f;
  cache.width_lanes[3] = 1.0f;
  cache.keep.lower[3] = 0.0f;
  cache.keep.upper[3] = 0.0f;
  set_clear_box(cache);
  bool uniform = true;
  const NodeValues* nodes = field.nodes.data();
  for (int corner = 0; corner < 8; ++corner) {
    const NodeValues& v = nodes[offset[corner]];
    std::array<float, 12>& out = cache.corners[corner];
    for (std::size_t q = 0; q < kNodeValueCount; ++q) out[q] = v[q];
    out[10] = 0.0f;
    out[11] = 0.0f;
    cache.speeds[static_cast<std::size_t>(corner)] = v[0];
    for (std::size_t q = 1; q < kNodeValueCount; ++q) uniform = uniform && v[q] == 0.0f;
  }
  cache.uniform = uniform;
  cache.cell = cell;
  cache.loaded = true;
}

// Folds the distance to one node plane at coordinate `plane` into h; a
// plane provably at least h away costs no division.
inline float limit_to_plane(float plane, float v, float d, float h) {
  const float num = plane - v;
  if (quotient_at_least(num, d, h)) return h;
  const float s = num / d;
  // s at or near 0 is the plane the ray has just reached (the hint still
  // names the cell it came from); it must not stall the step.
  if (s > kNodePlaneDistanceEpsilon && s < h) h = s;
  return h;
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

namespace sampling_detail {

SoundSpeedSample sample_cell_from_field(const SoundSpeedField& field, const Vec3& point,
                                        const GridCell& cell, CellCache& cache) {
  if (!cache_holds(cache, cell)) load_cell(field, cell, cache);
  if (cache.uniform) return uniform_sample(point, cache);
  // Each of the ten sums is the one of its own grid: it starts from 0 and
  // adds the same eight corner terms in the same order, so reading the values
  // node by node changes which memory is touched, not a single bit of the
  // result. The ten sums run as independent lanes of three vectors.
  FloatLanes t;
  const WeightLanes lanes = cached_weights(point, cache, t);
  float weight[8];
  store_weights(lanes, weight);
  FloatLanes s0 = {0.0f, 0.0f, 0.0f, 0.0f}, s1 = s0, s2 = s0;
  for (int corner = 0; corner < 8; ++corner) {
    const float* v = cache.corners[corner].data();
    const float w = weight[corner];
    const FloatLanes lw = {w, w, w, w};
    s0 += lw * load_lanes(v);
    s1 += lw * load_lanes(v + 4);
    s2 += lw * load_lanes(v + 8);
  }
  return SoundSpeedSample{s0[0], s0[1], s0[2], s0[3], s1[0], s1[1], s1[2], s1[3], s2[0], s2[1]};
}

}  // namespace sampling_detail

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
    h = limit_to_plane(g[plane_index], point[a], d, h);
  }
  return h;
}

float limit_step_to_node_planes(const SoundSpeedField& field, const Vec3& point,
                                const Vec3& direction, const GridCell& cell,
                                const CellCache& cache, float h) {
  if (!cache_holds(cache, cell)) return limit_step_to_node_planes(field, point, direction, cell, h);
  // An axis on which the point lies inside the cell's clear box, with
  // h <= reach_m and |d| <= kTangentBound, cannot shorten h; a NaN or
  // infinite coordinate, tangent component or h takes the full test.
  // Proof: docs/exact-shortcuts.md#node-planes-clear-box.
  const bool short_step = h <= cache.reach_m;
  // A cached cell lies on every axis, so both of its planes exist.
  for (int a = 0; a < 3; ++a) {
    const float d = direction[a];
    const float v = point[a];
    if (std::fabs(d) <= kNodePlaneDirectionEpsilon) continue;
    if (short_step && std::fabs(d) <= kTangentBound && cache.clear.lower[a] <= v &&
        v <= cache.clear.upper[a]) {
      continue;
    }
    h = limit_to_plane(d > 0.0f ? cache.upper[a] : cache.lower[a], v, d, h);
  }
  return h;
}

}  // namespace velm
