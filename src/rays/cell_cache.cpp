#include "rays/cell_cache.h"

#include <cmath>
#include <limits>

#include "core/constants.h"
#include "core/quotient_bound.h"
#include "core/step_reach.h"

namespace velm {
namespace {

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

// Reads cell `cell` of `field` into `cache`, stopping as sample_at does
// (cell_nodes).
void load_cell(const SoundSpeedField& field, const GridCell& cell, CellCache& cache) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  const CellNodes nodes = cell_nodes(field, cell);
  for (int a = 0; a < 3; ++a) {
    const std::size_t lane = static_cast<std::size_t>(a);
    cache.lower[a] = nodes.lower[a];
    cache.upper[a] = nodes.upper[a];
    cache.width[a] = nodes.upper[a] - nodes.lower[a];
    cache.lower_lanes[lane] = cache.lower[a];
    cache.width_lanes[lane] = cache.width[a];
    const bool keeps = nodes.keeps_span[lane];
    cache.keep.lower[lane] = keeps ? nodes.lower[a] : kInfinity;
    cache.keep.upper[lane] = keeps ? nodes.upper[a] : -kInfinity;
  }
  cache.lower_lanes[3] = 0.0f;
  cache.width_lanes[3] = 1.0f;
  cache.keep.lower[3] = 0.0f;
  cache.keep.upper[3] = 0.0f;
  set_clear_box(cache);
  bool uniform = true;
  for (std::size_t corner = 0; corner < 8; ++corner) {
    const NodeValues& v = *nodes.corners[corner];
    std::array<float, 12>& out = cache.corners[corner];
    for (std::size_t q = 0; q < kNodeValueCount; ++q) out[q] = v[q];
    out[10] = 0.0f;
    out[11] = 0.0f;
    cache.speeds[corner] = v[0];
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

namespace cell_cache_detail {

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

}  // namespace cell_cache_detail

float limit_step_to_node_planes(const SoundSpeedField& field, const Vec3& point,
                                const Vec3& direction, const GridCell& cell, float h) {
  for (int a = 0; a < 3; ++a) {
    const float d = direction[a];
    // A ray running parallel to this axis's node planes never meets one.
    if (std::fabs(d) <= kNodePlaneDirectionEpsilon) continue;
    h = limit_to_plane(node_plane_ahead(field, cell, a, d > 0.0f), point[a], d, h);
  }
  return h;
}

float limit_step_to_node_planes(const SoundSpeedField& field, const Vec3& point,
                                const Vec3& direction, const GridCell& cell, const CellCache& cache,
                                float h) {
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
