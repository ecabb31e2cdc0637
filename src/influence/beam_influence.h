#pragma once

#include <cstdint>
#include <vector>

#include "bty/bathymetry_surface.h"
#include "influence/field_accumulator.h"
#include "influence/receiver_index.h"
#include "rays/ray_state.h"

namespace velm {

// Work done by one or more calls, for benchmarks and diagnostics: receivers
// put through the exact test, and contributions added.
struct InfluenceCounters {
  std::uint64_t tested = 0;
  std::uint64_t accepted = 0;
};

// Adds the Gaussian-beam field of one traced ray to `acc`: for every segment
// between consecutive samples and every receiver the beam reaches, the term
// A e^{i(omega_k T - phi)} times the product of the bottom reflection
// coefficients met before the segment (per angular frequency, rad/s, in the
// order of `pressure`'s first axis), and the earliest arrival T (s) with its
// signed amplitude A. Angles are radians: the ray's launch elevation and the
// fan's azimuth and elevation spacings. `index` must be built from a receiver
// set equal to acc.receivers (a mismatch of mode or count is a fatal stop, as
// are array mode without positions and arrays whose shapes do not match the
// receivers and frequencies). Rescales amplitude, q1, q2 and det_q of every
// sample in place, so call it once per trace; afterwards only the positions
// are meaningful. Fewer than two samples: nothing happens.
void accumulate_ray_influence(RayTrace& trace, FieldAccumulator& acc, const BathymetrySurface& bty,
                              float launch_elevation, float azimuth_spacing,
                              float elevation_spacing,
                              const std::vector<float>& angular_frequencies,
                              const ReceiverIndex& index, InfluenceCounters* counters = nullptr);

// The same contributions found the plain way: every receiver of the
// bisected grid box, or every array receiver, is put through the exact test.
// Bit-for-bit the same result as accumulate_ray_influence; kept as the
// reference for tests and benchmarks.
void accumulate_ray_influence_exhaustive(RayTrace& trace, FieldAccumulator& acc,
                                         const BathymetrySurface& bty, float launch_elevation,
                                         float azimuth_spacing, float elevation_spacing,
                                         const std::vector<float>& angular_frequencies,
                                         InfluenceCounters* counters = nullptr);

}  // namespace velm
