#pragma once

#include "bty/bathymetry_surface.h"
#include "rays/ray_state.h"

namespace velm {

// Reflects the newest sample of `trace` at the sea surface (when it has risen
// to z <= 0) or at the seabed (when it has gone below it while moving into
// it): moves it back onto the boundary, mirrors its slowness, counts the hit,
// carries the frame angle and P across and, at the seabed, records the normal,
// incident slowness and sound speed for the reflection coefficient. An empty
// trace is a fatal stop.
void handle_boundaries(RayTrace& trace, const BathymetrySurface& bty, BathymetryCell& bty_cell);

}  // namespace velm
