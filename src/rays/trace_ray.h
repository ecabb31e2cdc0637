#pragma once

#include <array>

#include "bty/bathymetry_surface.h"
#include "config/simulation_config.h"
#include "rays/ray_state.h"
#include "ssp/sampling.h"

namespace velm {

// Right-hand side of the ray and paraxial equations in arc length s.
struct RayDerivatives {
  std::array<float, 2> dp1, dq1, dp2, dq2;
  Vec3 dx;  // dx/ds, the unit tangent c p
  Vec3 dp;  // dp/ds (s/m^2)
  float dtheta;  // frame rotation rate (rad/m)
  float c;       // sound speed at the evaluation point (m/s)
};

// Derivatives at `state`, sampling the field through the ray's hint `cell`.
RayDerivatives ray_derivatives(const RayState& state, const SoundSpeedField& ssp, GridCell& cell);

// Traces one ray launched from the configured source at `azimuth` (rad, from
// +y toward +x) and `elevation` (rad, positive down) until it has travelled
// beam.max_range_m horizontally or taken beam.max_steps steps, reflecting it
// at the sea surface and the seabed. A NaN source position is a fatal stop.
RayTrace trace_ray(float azimuth, float elevation, const SimulationConfig& config,
                   const SoundSpeedField& ssp, const BathymetrySurface& bty);

}  // namespace velm
