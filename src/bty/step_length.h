#pragma once

#include "bty/bathymetry_surface.h"
#include "ssp/sampling.h"

namespace velm {

// Adaptive step (m) for a ray at `position` moving along the unit tangent
// `direction`: the nominal `step_m`, shortened so that the step ends on the
// next sound-speed node plane, bathymetry node line, the sea surface or the
// local seabed plane, whichever comes first, and never below step_m * 1e-6.
// Moves the bathymetry hint to the cell under `position`.
float step_length(const Vec3& position, const Vec3& direction, float step_m,
                  const SoundSpeedField& ssp, const GridCell& cell,
                  const BathymetrySurface& bty, BathymetryCell& bty_cell);

}  // namespace velm
