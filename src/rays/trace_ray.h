#pragma once

#include <cstdint>
#include <optional>

#include "bty/bathymetry_surface.h"
#include "config/simulation_config.h"
#include "core/stop_request.h"
#include "rays/ray_state.h"
#include "rays/ray_step.h"
#include "ssp/sampling.h"

namespace velm {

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
// trace that would outgrow kMaxTraceSamples are fatal stops; a ray whose
// state stops being finite ends at its last finite sample (see below).
RayTrace trace_ray(float azimuth, float elevation, const SimulationConfig& config,
                   const SoundSpeedField& ssp, const BathymetrySurface& bty);

// Where a ray's state stopped being finite: `step` (1 for the first step)
// produced the first sample whose position, slowness, travel time, frame
// angle, P or Q is not a finite float, and `position` (m) is that of the last
// finite sample, where the trace ends.
struct NonFiniteStop {
  std::uint64_t step = 0;
  Vec3 position{};
};

// trace_ray into the caller's `trace`, replacing its samples and keeping its
// capacity: one buffer reused ray after ray stops reallocating once it has
// held the longest. The same samples and stops as above (after a stop the
// buffer's content is unspecified), and one more: a step whose sample is not
// finite ends the trace at the sample before it, so that nothing downstream
// sums a NaN into the field, and returns where that happened. `stop` is read
// every kStopPollSteps steps, from the first; once requested the ray is
// abandoned there, its trace a prefix of the full one, which the stopped run
// discards.
std::optional<NonFiniteStop> trace_ray(float azimuth, float elevation,
                                       const SimulationConfig& config, const SoundSpeedField& ssp,
                                       const BathymetrySurface& bty, RayTrace& trace,
                                       StopRequest stop = {});

}  // namespace velm
