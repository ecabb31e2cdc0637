#pragma once

#include <cmath>

#include "bty/bathymetry_surface.h"
#include "core/constants.h"
#include "core/float_lanes.h"
#include "core/step_reach.h"
#include "core/vec3.h"
#include "rays/cell_cache.h"
#include "rays/seabed_hint.h"

namespace velm {

namespace step_length_detail {

// std::fmax(a, b), with the library call kept for the cases where the
// comparisons do not decide it (equal values, whose zeros may differ in
// sign, and NaN).
inline float max_of(float a, float b) { return a > b ? a : b > a ? b : std::fmax(a, b); }

// step_length computed limit by limit.
float limited_step_length(const Vec3& position, const Vec3& direction, float step_m,
                          const SoundSpeedField& ssp, const GridCell& cell,
                          const CellCache& cache, const BathymetrySurface& bty,
                          SeabedHint& seabed_hint);

// Whether no limit of step_length can shorten step_m, from the ray's boxes
// alone (the cell cache's clear box, the seabed hint's step box and clear
// depth); step_length then returns max_of(step_m * 1e-6, step_m), as the limits would.
// Proof: docs/exact-shortcuts.md#nothing-limits.
inline bool nothing_limits(const Vec3& position, const Vec3& direction, float step_m,
                           const GridCell& cell, const CellCache& cache,
                           const SeabedHint& hint) {
  const FloatLanes p = lanes_of(position);
  const FloatLanes t = lanes_of(direction);
  const LaneBox& box = hint.step_clear[direction[2] < 0.0f ? 1 : 0];
  const LaneMask inside = within_ahead(p, t, cache.clear) & within(p, box.lower, box.upper) &
                          within_magnitude(t, kTangentBound);
  return all_lanes(inside) && step_m <= cache.reach_m && step_m <= hint.reach_m &&
         cache_holds(cache, cell) && hint_boxes_current(hint) &&
         (hint.patch.level ||
          seabed_floor_at(hint.patch, hint.floors, position[0]) - static_cast<double>(position[2]) >=
              hint.clear_depth);
}

}  // namespace step_length_detail

// Adaptive step (m) for a ray at `position` (m, z down) moving along the unit
// tangent `direction`: the nominal `step_m`, shortened so that the step ends
// on the first of the sound-speed node planes ahead of `cell` (read from the
// ray's `cache` when it holds that cell), the bathymetry
// node lines ahead of the cell of `seabed_hint`, the sea surface (when rising)
// and the tangent plane of the seabed under `position`. Planes nearer than
// 1e-9 m (node planes and lines) or 1e-8 m (seabed), the ones just reached,
// impose no limit; the surface, which a rising ray has not yet met, limits
// at any distance. Never below step_m * 1e-6. Walks the hint to the
// cell under `position` (seabed_under); an axis of fewer than two bathymetry
// nodes is a fatal stop.
inline float step_length(const Vec3& position, const Vec3& direction, float step_m,
                         const SoundSpeedField& ssp, const GridCell& cell,
                         const CellCache& cache, const BathymetrySurface& bty,
                         SeabedHint& seabed_hint) {
  if (step_length_detail::nothing_limits(position, direction, step_m, cell, cache,
                                         seabed_hint)) {
    return step_length_detail::max_of(step_m * kMinStepFraction, step_m);
  }
  return step_length_detail::limited_step_length(position, direction, step_m, ssp, cell, cache,
                                                 bty, seabed_hint);
}

}  // namespace velm
