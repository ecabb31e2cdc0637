#pragma once

#include <cmath>
#include <cstdint>
#include <span>

#include "core/complex32.h"
#include "core/vec3.h"

namespace velm {

// Which ray of the fan is being summed: its launch index (position in the
// fan), launch angles (rad; azimuth from +y toward +x, elevation positive
// down) and the source's amplitude factor in its direction (the beam
// pattern; 1 for an omnidirectional source, 0 silences the ray).
struct RayLaunch {
  std::uint64_t index = 0;
  float azimuth = 0.0f;
  float elevation = 0.0f;
  float amplitude_gain = 1.0f;
};

// What every segment of one ray shares, handed to the outputs before the
// ray's first segment.
struct RayRecord {
  RayLaunch launch;
  float source_c_m_s;                          // sound speed at the launch sample
  std::span<const float> angular_frequencies;  // rad/s, in the run's frequency order
  // Volume absorption alpha (Np/m) per angular frequency: a path of length s
  // scales the amplitude by exp(-alpha s). Empty when the water does not
  // absorb.
  std::span<const float> attenuation_np_per_m = {};
};

// What every contribution of one segment shares. A segment points where the
// ray is heading, so `direction` is the arrival direction of all of them.
struct SegmentRecord {
  const RayRecord* ray;
  std::uint32_t surface_hits;  // reflections before the segment
  std::uint32_t bottom_hits;
  Vec3 direction;             // end minus start sample (m), not normalised
  float length_m;             // |direction|
  float path_length_start_m;  // arc length of the ray up to the start sample
  // Product of the bottom reflection coefficients met before the segment, one
  // per angular frequency.
  std::span<const Complex32> bottom_factor;
  // The per-frequency values of the segment's contributions, computed once
  // for all outputs (segment_terms.h) before they see the record; frequency-
  // major, contribution i at frequency k at [k * n + i] for n contributions.
  // `terms`: what each contribution adds to the pressure. `absorbed_amplitude`:
  // A exp(-alpha s) over the contribution's path; empty when the water does
  // not absorb, the amplitude then being A at every frequency.
  std::span<const Complex32> terms = {};
  std::span<const float> absorbed_amplitude = {};
};

// The contribution of one beam segment at one receiver, as the exact receiver
// test produces it: the term A e^{i(omega T - phi)} before the per-frequency
// factors of its segment. Built in registers per accepted receiver; what only
// some outputs need (arrival angles, path length, bounce counts) is derived
// from the segment's record on demand, never stored per contribution.
struct Contribution {
  std::uint64_t receiver;  // flat offset: (ix * ny + iy) * nz + iz, or the array index
  float amplitude;         // signed Gaussian-beam amplitude A, frequency free
  float delay_s;           // travel time T to the foot point
  float phase;             // boundary and caustic phase phi (rad)
  float along;             // foot point on the segment: 0 at its start, 1 at its end
  // |xi|^2: the receiver's squared distance from the axis in beam widths
  // (beam coordinates xi = Q^-1 n).
  float xi_squared = 0.0f;
  // False where, under paraxial_time, the curvature delay puts the receiver
  // ahead of the foot point's time by more than sound needs to cross the
  // offset: no wave front runs ahead faster than sound, so there the
  // quadratic front (near a focus, far off the axis) is past its reach, and
  // such a time never sets the earliest arrival.
  bool wavefront_time = true;
};

// The frequency-k term A e^{i(omega T - phi)} of a contribution, before its
// segment's bottom factor.
inline Complex32 contribution_term(const Contribution& c, float omega) {
  const float psi = omega * c.delay_s - c.phase;
  return {c.amplitude * std::cos(psi), c.amplitude * std::sin(psi)};
}

// Arc length (m) of the ray from the source to a contribution's foot point.
inline float path_length_m(const SegmentRecord& segment, const Contribution& c) {
  return segment.path_length_start_m + c.along * segment.length_m;
}

// Amplitude factor exp(-alpha s) of volume absorption alpha (Np/m) over the
// path to a contribution's foot point.
inline float absorption_factor(float alpha_np_per_m, const SegmentRecord& segment,
                               const Contribution& c) {
  return std::exp(-alpha_np_per_m * path_length_m(segment, c));
}

}  // namespace velm
