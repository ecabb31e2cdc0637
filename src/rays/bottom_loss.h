#pragma once

#include "bty/bathymetry_surface.h"
#include "rays/ray_state.h"

namespace velm {

// The amplitude factor |R| that the seabed bounce recorded on `bounce` (a
// sample tagged BoundaryTag::seabed) leaves the ray at every frequency: the
// bottom's attenuations are given per wavelength, so |R| does not depend on
// the frequency (1 for a rigid seabed).
float bounce_amplitude(const BathymetrySurface& bty, const RayState& bounce);

}  // namespace velm
