#pragma once

#include "bty/bathymetry_surface.h"
#include "core/vec3.h"
#include "ssp/sampling.h"

namespace velm {

// Adaptive step (m) for a ray at `position` (m, z down) moving along the unit
// tangent `direction`: the nominal `step_m`, shortened so that the step ends
// on the first of the sound-speed node planes ahead of `cell` (read from the
// ray's `cache` when it holds that cell), the bathymetry
// node lines ahead of the cell of `seabed_hint`, the sea surface (when rising)
// and the tangent plane of the seabed under `position`. Planes nearer than
// 1e-9 m (node planes and lines) or 1e-8 m (surface, seabed), the ones just
// reached, impose no limit. Never below step_m * 1e-6. Walks the hint to the
// cell under `position` (seabed_under); an axis of fewer than two bathymetry
// nodes is a fatal stop.
float step_length(const Vec3& position, const Vec3& direction, float step_m,
                  const SoundSpeedField& ssp, const GridCell& cell, const CellCache& cache,
                  const BathymetrySurface& bty, SeabedHint& seabed_hint);

}  // namespace velm
