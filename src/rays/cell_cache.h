#pragma once

#include <array>

#include "core/float_lanes.h"
#include "core/vec3.h"
#include "ssp/sampling.h"
#include "ssp/sound_speed_field.h"

namespace velm {

// A ray's copy of the cell it is sampling: the cell's node coordinates on
// each axis and the ten values of its eight corners, read from the field
// when the ray enters the cell and reused, instead of walked and gathered
// again, for every sample while it stays there. One cache serves one field,
// which stays a read-only value: the cache is the ray's, held by its cursor.
struct CellCache {
  GridCell cell;  // the cell described below, when `loaded`
  bool loaded = false;
  Vec3 lower{};  // node coordinates g[i] (m)
  Vec3 upper{};  // g[i + 1]
  Vec3 width{};  // g[i + 1] - g[i], rounded as the interpolation rounds it
  // The points every walk leaves in this cell, as four lanes (x, y, z and a
  // fourth that admits 0): on an axis where every coordinate in [lower,
  // upper] walks to this cell's index (its nodes lie strictly inside the
  // axis's end nodes, or at the end it is) that interval, on any other the
  // empty one (+inf, -inf), which no coordinate, infinite or NaN, passes.
  LaneBox keep;
  // The nine derivative values are zero at every corner, so each derivative
  // interpolates to +0 (or to the NaN of a NaN weight) without a sum.
  bool uniform = false;
  // Corner values in summation order, NodeValues order with two zero pads,
  // so the ten sums run as three independent four-lane vectors.
  alignas(16) std::array<std::array<float, 12>, 8> corners{};
  // The corners' c alone, contiguous, for the uniform cell's one sum.
  alignas(16) std::array<float, 8> speeds{};
  // lower and width again as four lanes, the fourth 0 and 1, so that a
  // point's three fractions in the cell take one subtraction and division.
  alignas(16) std::array<float, 4> lower_lanes{};
  alignas(16) std::array<float, 4> width_lanes{};
  // Set by the ray before its first sample: the longest step (m) it asks
  // the node planes to limit. Each loaded cell gets the box of points at
  // least that far (times kTangentBound) from all six of its planes; along
  // an axis where the point lies inside it, a step along a tangent whose
  // component there is at most kTangentBound cannot reach that axis's plane,
  // so its test is skipped. FloatLanes x, y, z and a fourth whose faces
  // (-infinity, +infinity) admit every number, so the box is tested four
  // lanes at a time.
  float reach_m = 0.0f;
  LaneBox clear;
};

// Whether `cache` describes `cell`.
inline bool cache_holds(const CellCache& cache, const GridCell& cell) {
  return cache.loaded && cache.cell == cell;
}

// The per-sample steps of the cached sampler, kept inline so the per-step
// path reaches a cached, derivative-free cell without a call.
namespace cell_cache_detail {

// The fractional position of `point` in the cell `cache` holds, clamped to
// [0, 1] lane by lane as clamp_unit clamps it (NaN fails both comparisons
// and passes through), in the first three lanes; the fourth is 0.
inline FloatLanes cell_fractions(const Vec3& point, const CellCache& cache) {
  const FloatLanes t = (lanes_of(point) - load_lanes(cache.lower_lanes.data())) /
                       load_lanes(cache.width_lanes.data());
  const FloatLanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const FloatLanes one = {1.0f, 1.0f, 1.0f, 1.0f};
  const FloatLanes low = t < zero ? zero : t;
  return t > one ? one : low;
}

// Whether the walk would keep the hint of `cache`'s cell for `point`: the
// point lies in the cell's keep box on every axis.
inline bool keeps_point(const CellCache& cache, const Vec3& point) {
  return all_lanes(within(lanes_of(point), cache.keep.lower, cache.keep.upper));
}

// sample_at_walked for every cache but a loaded uniform cell of `cell`: loads
// the cell when the cache holds another.
SoundSpeedSample sample_cell_from_field(const SoundSpeedField& field, const Vec3& point,
                                        const GridCell& cell, CellCache& cache);

// The corner weights of `point` in the cell `cache` holds, with its
// fractional position `t`.
inline WeightLanes cached_weights(const Vec3& point, const CellCache& cache, FloatLanes& t) {
  t = cell_fractions(point, cache);
  return corner_weights(t);
}

}  // namespace cell_cache_detail

// The c (m/s) of the sample at `point` in a loaded `cache` of a uniform
// cell: the eight products of c at once, then summed in corner order, the
// sum of sample_at from 0 over the same eight terms in the same order. Also
// gives the fractional position `t` and the corner weights.
inline float uniform_speed(const Vec3& point, const CellCache& cache, FloatLanes& t,
                           WeightLanes& lanes) {
  lanes = cell_cache_detail::cached_weights(point, cache, t);
  const FloatLanes low = lanes.low * load_lanes(cache.speeds.data());
  const FloatLanes high = lanes.high * load_lanes(cache.speeds.data() + 4);
  float c = 0.0f;
  for (int corner = 0; corner < 4; ++corner) c += low[corner];
  for (int corner = 0; corner < 4; ++corner) c += high[corner];
  return c;
}

// Whether the weights of fractional position `t` are all numbers. Sums of
// products of weights in [0, 1] with zeros are +0, so then a uniform cell's
// nine derivatives are +0; only a NaN weight (a NaN coordinate) makes them
// NaN, and then the sum itself.
inline bool weights_are_numbers(const FloatLanes& t) { return all_lanes(t == t); }

// The sample at `point` in a loaded `cache` of a uniform cell: its c and
// nine derivatives, each interpolated as its own grid would be.
inline SoundSpeedSample uniform_sample(const Vec3& point, const CellCache& cache) {
  FloatLanes t;
  WeightLanes lanes;
  const float c = uniform_speed(point, cache, t, lanes);
  float zero = 0.0f;
  if (!weights_are_numbers(t)) [[unlikely]] {
    float weight[8];
    store_weights(lanes, weight);
    for (int corner = 0; corner < 8; ++corner) zero += weight[corner] * 0.0f;
  }
  return SoundSpeedSample{c, zero, zero, zero, zero, zero, zero, zero, zero, zero};
}

// Whether sample_at(field, point, cell, cache) takes the uniform sample of
// the cached cell without walking: the cache holds `cell`, a cell without
// derivatives, and keeps `point` in it.
inline bool samples_cached_uniform(const Vec3& point, const GridCell& cell,
                                   const CellCache& cache) {
  return cache_holds(cache, cell) && cache.uniform && cell_cache_detail::keeps_point(cache, point);
}

// update_cell with the ray's `cache`: a point inside the cached cell keeps
// the hint without walking. Bit for bit the hint update_cell gives. True
// when the point was kept, so the cache holds the hint until either changes;
// false says nothing about the cache.
inline bool update_cell(const SoundSpeedField& field, const Vec3& point, GridCell& cell,
                        const CellCache& cache) {
  if (cache_holds(cache, cell) && cell_cache_detail::keeps_point(cache, point)) return true;
  update_cell(field, point, cell);
  return false;
}

// sample_at through the ray's `cache` for a hint `cell` that update_cell
// has already moved to `point` (a walk repeated for the point it ended at
// leaves the hint where it is): the same sample, without the walk.
inline SoundSpeedSample sample_at_walked(const SoundSpeedField& field, const Vec3& point,
                                         const GridCell& cell, CellCache& cache) {
  if (cache_holds(cache, cell) && cache.uniform) return uniform_sample(point, cache);
  return cell_cache_detail::sample_cell_from_field(field, point, cell, cache);
}

// sample_at through the ray's `cache`, reloaded from `field` when the walked
// hint leaves the cached cell (with sample_at's fatal stops, in its order).
// Bit for bit the sample and hint of the plain sample_at, its reference twin.
inline SoundSpeedSample sample_at(const SoundSpeedField& field, const Vec3& point, GridCell& cell,
                                  CellCache& cache) {
  // A point the cached cell keeps needs neither the walk nor a second look
  // at which cell the cache holds.
  if (cache_holds(cache, cell) && cell_cache_detail::keeps_point(cache, point)) {
    return cache.uniform ? uniform_sample(point, cache)
                         : cell_cache_detail::sample_cell_from_field(field, point, cell, cache);
  }
  update_cell(field, point, cell);
  return sample_at_walked(field, point, cell, cache);
}

// Shortens step `h` (m) so that a ray at `point` moving along the unit
// tangent `direction` stops on the first sound-speed node plane ahead of its
// cell `cell` (not moved); axes the ray runs parallel to (|component| <=
// 1e-9) and planes within 1e-9 m (the one just reached) impose no limit.
// Fatal "index out of range" when the plane ahead lies beyond the list.
float limit_step_to_node_planes(const SoundSpeedField& field, const Vec3& point,
                                const Vec3& direction, const GridCell& cell, float h);

// limit_step_to_node_planes reading the planes of `cell` from the ray's
// `cache` when it holds that cell; the same step in every case.
float limit_step_to_node_planes(const SoundSpeedField& field, const Vec3& point,
                                const Vec3& direction, const GridCell& cell, const CellCache& cache,
                                float h);

}  // namespace velm
