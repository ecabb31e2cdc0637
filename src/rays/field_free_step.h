#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "config/simulation_config.h"
#include "core/float_lanes.h"
#include "rays/ray_state.h"
#include "rays/ray_step.h"
#include "rays/cell_cache.h"
#include "ssp/sound_speed_field.h"

// The field-free step: where the sound speed has no gradient or curvature,
// the ray equations move only the position, Q, the travel time and c, and
// every other term adds a zero that leaves the state's bits as they are.
// Proofs: docs/exact-shortcuts.md#field-free-factors and #absorbs-zero-terms.
namespace velm {

namespace field_free_detail {

// The sign bit alone: -0.
inline constexpr std::uint32_t kNegativeZeroBits = 0x80000000u;

inline bool is_negative_zero(float v) {
  return std::bit_cast<std::uint32_t>(v) == kNegativeZeroBits;
}

// Whether c, the tangent c p and Q are bounded so that, where the nine
// derivatives of a sample are +0, every field term of ray_derivatives is a
// zero (dp exactly -0): 1 <= c^2 <= FLT_MAX, |c p_i| <= 2, finite Q.
// Proof: docs/exact-shortcuts.md#field-free-factors.
inline bool factors_are_bounded(float c, const Vec3& tangent, const FloatLanes& q) {
  constexpr float kMax = std::numeric_limits<float>::max();
  const float cc = c * c;
  // Six bounds as two four-lane comparisons; NaN fails every one.
  return all_lanes(within_magnitude(lanes_of(tangent), 2.0f) & within_magnitude(q, kMax)) &
         (cc >= 1.0f) & (cc <= kMax);
}

// Whether the sample `v` has no derivative and factors_are_bounded holds
// with a finite frame angle (the proof's third bound), for a state with
// `frame_angle` and Q as lanes `q` and the tangent c p.
inline bool field_terms_are_zeros(const SoundSpeedSample& v, const Vec3& tangent,
                                  float frame_angle, const FloatLanes& q) {
  // The derivatives' bits: the nine floats after c, as two four-lane loads
  // of the sample's bytes (c_x..c_xx, c_yy..c_xz) and c_yz alone.
  static_assert(offsetof(SoundSpeedSample, c_yy) == offsetof(SoundSpeedSample, c_x) + 16 &&
                offsetof(SoundSpeedSample, c_yz) == offsetof(SoundSpeedSample, c_yy) + 16);
  const char* bytes = reinterpret_cast<const char*>(&v);
  const LaneMask first = load_bits(bytes + offsetof(SoundSpeedSample, c_x));
  const LaneMask second = load_bits(bytes + offsetof(SoundSpeedSample, c_yy));
  return all_lanes((first | second) == 0) & (std::bit_cast<std::uint32_t>(v.c_yz) == 0) &
         (std::fabs(frame_angle) <= std::numeric_limits<float>::max()) &
         factors_are_bounded(v.c, tangent, q);
}

// Q of `state` as lanes (Q11, Q21, Q12, Q22).
inline FloatLanes q_lanes(const RayState& state) {
  return FloatLanes{state.q1[0], state.q1[1], state.q2[0], state.q2[1]};
}

// Whether advancing `a` by h times derivatives whose dp, dtheta and dP are
// zeros leaves its slowness, frame angle and P bit for bit, whatever the
// zeros' signs: a finite h > 0, and no -0 in the frame angle or P.
// Proof: docs/exact-shortcuts.md#absorbs-zero-terms.
inline bool absorbs_zero_terms(const RayState& a, float h) {
  // -0 in P as four lanes compared at once.
  const FloatLanes p = {a.p1[0], a.p1[1], a.p2[0], a.p2[1]};
  return (h > 0.0f) & (h <= std::numeric_limits<float>::max()) & !is_negative_zero(a.frame_angle) &
         !any_lane(lanes_with_bits(p, kNegativeZeroBits));
}

// advance(s, k, h) for derivatives k whose dp, dtheta and dP are zeros, for a
// state that absorbs them (absorbs_zero_terms): those
// leave the slowness, frame angle and P as they are, so only the position,
// Q (dQ = c P, with `p` the lanes of P), travel time and c move, each formed
// as advance forms it (each lane rounds as its scalar would), and the bottom
// record is cleared.
inline void write_field_free_step(RayState& s, const Vec3& tangent, float c,
                                  const FloatLanes& p, float h) {
  clear_bottom_record(s);
  for (int i = 0; i < 3; ++i) s.position[i] = s.position[i] + h * tangent[i];
  const FloatLanes q = q_lanes(s) + h * (c * p);
  s.q1 = {q[0], q[1]};
  s.q2 = {q[2], q[3]};
  s.travel_time = s.travel_time + h / c;
  s.c = c;
}

}  // namespace field_free_detail

// Whether a step of length h from `s`, whose field sample `at_s` was taken at
// s.position, starts field-free: the sample has no derivative, its factors
// are bounded, and zero terms leave the slowness, frame angle and P of `s`.
inline bool starts_field_free(const RayState& s, const SoundSpeedSample& at_s, float h) {
  using namespace field_free_detail;
  return absorbs_zero_terms(s, h) &&
         field_terms_are_zeros(at_s, ray_tangent(s.slowness, at_s.c), s.frame_angle,
                               q_lanes(s));
}

// For a state that starts_field_free: integrate_step's step, bit for bit,
// taken in place (Euler always; the midpoint rule where the midpoint, looked
// up through a copy of `cell` and `cache`, is field-free too), true; false
// with `s` untouched where the midpoint has field terms.
inline bool take_field_free_step(RayState& s, const SoundSpeedSample& at_s, float h,
                                 IntegrationMethod method, const SoundSpeedField& ssp,
                                 const GridCell& cell, CellCache& cache) {
  using namespace field_free_detail;
  const float c1 = at_s.c;
  const Vec3 t1 = ray_tangent(s.slowness, c1);
  const FloatLanes p = {s.p1[0], s.p1[1], s.p2[0], s.p2[1]};
  if (method != IntegrationMethod::rk2) {
    write_field_free_step(s, t1, c1, p, h);
    return true;
  }
  // The zeros of k1 leave the slowness, frame angle and P of `s` as they
  // are, and the midpoint's travel time, c and bottom record are never
  // read: only its position and Q need the half step, formed here as
  // advance forms them (each lane rounds as its scalar would).
  const float half = h * 0.5f;
  const FloatLanes mid_q = q_lanes(s) + half * (c1 * p);
  const Vec3 mid_position = {s.position[0] + half * t1[0], s.position[1] + half * t1[1],
                             s.position[2] + half * t1[2]};
  // In a cached uniform cell the midpoint's derivatives are +0 unless a
  // weight is NaN, and the frame angle is the one checked for k1, so only c
  // and the bounds on the tangent and Q are left to check.
  if (samples_cached_uniform(mid_position, cell, cache)) {
    FloatLanes t;
    WeightLanes weights;
    const float c2 = uniform_speed(mid_position, cache, t, weights);
    const Vec3 t2 = ray_tangent(s.slowness, c2);
    if (weights_are_numbers(t) && factors_are_bounded(c2, t2, mid_q)) {
      write_field_free_step(s, t2, c2, p, h);
      return true;
    }
  }
  // The midpoint is looked up from a copy of the hint so that the ray's own
  // hint only ever follows accepted samples.
  GridCell mid_cell = cell;
  const SoundSpeedSample at_mid = sample_at(ssp, mid_position, mid_cell, cache);
  const Vec3 t2 = ray_tangent(s.slowness, at_mid.c);
  if (!field_terms_are_zeros(at_mid, t2, s.frame_angle, mid_q)) return false;
  write_field_free_step(s, t2, at_mid.c, p, h);
  return true;
}

// How many nominal steps of `step_m` a ray at `s`, in a cell of uniform
// sound speed, takes as one: there it runs straight with P constant and Q,
// the travel time and the position linear in arc length, so one step of n
// nominal lengths ends where n steps would (the step limits still end it at
// the cell, the grid lines and the boundaries), and the beam sum, which
// interpolates linearly along a segment, sums it alike. At most
// kMaxFieldFreeSpan, the `steps_left` of the ray's budget, and the nominal
// steps that take it to or past the range `max_range_sq` (m^2, horizontal,
// from `source`), where single steps would have stopped. At least 1.
std::uint64_t field_free_span(const RayState& s, const Vec3& tangent, const Vec3& source,
                              float max_range_sq, float step_m, std::uint64_t steps_left);

// The step length h (m) of a field-free step from `s` at sound speed c, cut
// where det Q = det(Q + u c P) has its extremum in (0, h): along a segment
// det Q is then monotone, so each caustic inside it shows as one sign change
// between its samples (two inside one segment would cancel).
float before_det_q_extremum(const RayState& s, float c, float h);

// The nominal steps of `step_m` that cover h (m), from 1 (also for a NaN or
// non-positive h) to `span`: what a step of h counts for.
std::uint64_t nominal_steps(float h, float step_m, std::uint64_t span);

}  // namespace velm
