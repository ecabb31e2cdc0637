#pragma once

#include <array>
#include <cstdint>
#include <ostream>

#include "bty/bathymetry_surface.h"
#include "config/simulation_config.h"
#include "rays/ray_state.h"
#include "ssp/sampling.h"

namespace velm {

// Right-hand side of the ray and paraxial equations in arc length s (m).
struct RayDerivatives {
  std::array<float, 2> dp1, dq1, dp2, dq2;  // columns of dP/ds (s/m^2) and dQ/ds
  Vec3 dx;                                  // dx/ds, the unit tangent c p
  Vec3 dp;                                  // dp/ds = -grad c / c^2 (s/m^2)
  float dtheta;  // frame rotation rate (rad/m); 0 when p_x^2 + p_y^2 <= 1e-12 s^2/m^2
  float c;       // sound speed at the evaluation point (m/s)
};

std::ostream& operator<<(std::ostream& os, const RayDerivatives& k);

// Derivatives at `state`, sampling the field through the ray's hint `cell`
// (moved to the state's position). dP = -V Q / c^2 and dQ = c P, V being the
// Hessian of c projected on the ray-centred frame of the state. Non-finite
// inputs propagate into the result; nothing stops.
RayDerivatives ray_derivatives(const RayState& state, const SoundSpeedField& ssp, GridCell& cell);

// Number of samples reserved up front for a ray: ceil(max_range_m / step_m)
// + 2 (float ceiling, a negative or NaN quotient counting 0, overflow
// saturating), bounded by max(max_steps, 2) and by kMaxReservedSamples, so a
// huge step limit never allocates beyond what the range can use.
std::uint64_t reserved_samples(float max_range_m, float step_m, std::uint64_t max_steps);

// Upper bound of the reservation above, about 120 MiB of samples: a capacity
// hint must not fail a run that would end long before it.
inline constexpr std::uint64_t kMaxReservedSamples = std::uint64_t{1} << 20;

// Most samples one trace may hold, 4 194 304 (480 MiB): far more than a ray
// needs to cross any grid this system is used on, and little enough that the
// traces of all workers fit in memory at once. A ray that never reaches its
// range (a vertical one) under a careless max_steps would otherwise grow
// until the machine swaps.
inline constexpr std::uint64_t kMaxTraceSamples = std::uint64_t{1} << 22;

// Traces one ray from config.source.position launched at `azimuth` (rad, from
// +y toward +x) and `elevation` (rad, positive down). Steps with
// config.beam.integration_method at adaptive lengths (step_length) of at most
// beam.step_m, reflects at the surface and seabed after every step, and stops
// at the first sample whose horizontal distance from the source reaches
// beam.max_range_m or after beam.max_steps steps (at most max_steps + 1
// samples). A NaN source position, a grid axis of fewer than two nodes and a
// trace that would outgrow kMaxTraceSamples are fatal stops.
RayTrace trace_ray(float azimuth, float elevation, const SimulationConfig& config,
                   const SoundSpeedField& ssp, const BathymetrySurface& bty);

}  // namespace velm
