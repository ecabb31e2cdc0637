#pragma once

#include <array>
#include <cstdint>
#include <ostream>

#include "core/vec3.h"
#include "ssp/sound_speed_field.h"

namespace velm {

// Per-ray search hint: the cell spanning nodes ix..ix+1, iy..iy+1, iz..iz+1.
struct GridCell {
  std::uint64_t ix = 0;
  std::uint64_t iy = 0;
  std::uint64_t iz = 0;

  bool operator==(const GridCell&) const = default;
};

// The cell of a point and its trilinear weights along each axis: w1 = t and
// w0 = 1 - t, where t is the fractional position in the cell clamped to
// [0, 1] (NaN for a NaN coordinate).
struct CellWeights {
  GridCell cell;
  float wx0, wx1, wy0, wy1, wz0, wz1;
};

// Interpolated sound speed (m/s) and its first (1/s) and second (1/(m s))
// derivatives at a point.
struct SoundSpeedSample {
  float c, c_x, c_y, c_z, c_xx, c_yy, c_zz, c_xy, c_xz, c_yz;
};

// A ray's copy of the cell it is sampling: the cell's node coordinates on
// each axis and the ten values of its eight corners, read from the field
// when the ray enters the cell and reused, instead of walked and gathered
// again, for every sample while it stays there. One cache serves one field.
struct CellCache {
  GridCell cell;        // the cell described below, when `loaded`
  bool loaded = false;
  Vec3 lower{};         // node coordinates g[i] (m)
  Vec3 upper{};         // g[i + 1]
  Vec3 width{};         // g[i + 1] - g[i], rounded as the interpolation rounds it
  // Per axis: every coordinate in [lower, upper] walks to this cell's index
  // (its nodes lie strictly inside the axis's end nodes, or at the end it is).
  std::array<bool, 3> keeps{};
  // The nine derivative values are zero at every corner, so each derivative
  // interpolates to +0 (or to the NaN of a NaN weight) without a sum.
  bool uniform = false;
  // Corner values in summation order, NodeValues order with two zero pads,
  // so the ten sums run as three independent four-lane vectors.
  alignas(16) std::array<std::array<float, 12>, 8> corners{};
  // The corners' c alone, contiguous, for the uniform cell's one sum.
  alignas(16) std::array<float, 8> speeds{};
  // Set by the ray before its first sample: the longest step (m) it asks
  // the node planes to limit. Each loaded cell gets the box of points at
  // least that far (times kTangentBound) from all six of its planes; along
  // an axis where the point lies inside it, a step along a tangent whose
  // component there is at most kTangentBound cannot reach that axis's plane,
  // so its test is skipped.
  float reach_m = 0.0f;
  Vec3 clear_lower{};
  Vec3 clear_upper{};
};

// Bound on the tangent components for which the node-plane test may be
// skipped: the tangent is a unit vector up to the rounding of c and p.
inline constexpr float kTangentBound = 1.0f + 0x1p-10f;

std::ostream& operator<<(std::ostream& os, const GridCell& cell);
std::ostream& operator<<(std::ostream& os, const CellWeights& w);
std::ostream& operator<<(std::ostream& os, const SoundSpeedSample& s);

// Cell of `point` (m, z down) by bisection on each axis: the largest node
// index at or below the coordinate, 0 below the grid, n - 2 at or beyond its
// end. A NaN coordinate, or a NaN node met by the search, is a fatal stop
// naming the axis and both values. Used once per ray, at launch.
GridCell locate_cell(const SoundSpeedField& field, const Vec3& point);

// Walks the per-ray hint `cell` to the cell of `point`: 0 at or above the
// first node, n - 2 at or beyond the last, otherwise g[i] <= v <= g[i + 1]
// for increasing coordinates. A NaN coordinate leaves that axis alone. A hint
// index beyond its coordinate list is a fatal "index out of range" stop.
void update_cell(const SoundSpeedField& field, const Vec3& point, GridCell& cell);

// update_cell, then the clamped trilinear weights of `point` in its cell, so
// points outside the grid take the values of the nearest face (derivatives
// included: constant continuation, never extrapolation). Fatal "index out of
// range" when an axis has fewer than two nodes.
CellWeights interpolation_weights(const SoundSpeedField& field, const Vec3& point, GridCell& cell);

// Trilinear interpolation of c (m/s) at `point`, moving the hint as
// interpolation_weights does. A NaN coordinate gives NaN; a cell beyond the
// grid arrays is a fatal "index out of range" stop.
float sound_speed_at(const SoundSpeedField& field, const Vec3& point, GridCell& cell);

// The ten grids interpolated at `point` with the same weights, moving the hint
// as interpolation_weights does. Bit-identical to interpolating each named
// grid on its own; reads the interleaved `field.nodes`, so a cell beyond it
// (e.g. a hand-built field without nodes) is a fatal "index out of range".
SoundSpeedSample sample_at(const SoundSpeedField& field, const Vec3& point, GridCell& cell);

// update_cell with the ray's `cache`: a point inside the cached cell keeps
// the hint without walking. Bit for bit the hint update_cell gives.
void update_cell(const SoundSpeedField& field, const Vec3& point, GridCell& cell,
                 const CellCache& cache);

// sample_at through the ray's `cache`, reloaded from `field` when the walked
// hint leaves the cached cell (with sample_at's fatal stops, in its order).
// Bit for bit the sample and hint of sample_at.
SoundSpeedSample sample_at(const SoundSpeedField& field, const Vec3& point, GridCell& cell,
                           CellCache& cache);

// sample_at through the ray's `cache` for a hint `cell` that update_cell
// has already moved to `point` (a walk repeated for the point it ended at
// leaves the hint where it is): the same sample, without the walk.
SoundSpeedSample sample_at_walked(const SoundSpeedField& field, const Vec3& point,
                                  const GridCell& cell, CellCache& cache);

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
                                const Vec3& direction, const GridCell& cell,
                                const CellCache& cache, float h);

}  // namespace velm
