#include "rays/ray_step.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/constants.h"
#include "rays/ray_frame.h"
#include "rays/reflection_curvature.h"

namespace velm {
namespace {

// e_a^T H e_a for the symmetric Hessian H of c, grouped as the diagonal terms
// first and then each mixed pair doubled.
float hessian_diagonal_form(const SoundSpeedSample& v, const Vec3& e) {
  float form = v.c_zz * (e[2] * e[2]) + (v.c_yy * (e[1] * e[1]) + v.c_xx * (e[0] * e[0]));
  form = form + ((v.c_xy + v.c_xy) * e[0]) * e[1];
  form = form + ((v.c_xz + v.c_xz) * e[0]) * e[2];
  form = form + ((v.c_yz + v.c_yz) * e[1]) * e[2];
  return form;
}

// e1^T H e2: the three diagonal entries, then each mixed entry times its two
// mixed products.
float hessian_cross_form(const SoundSpeedSample& v, const Vec3& e1, const Vec3& e2) {
  float form = v.c_zz * (e1[2] * e2[2]) + (v.c_yy * (e1[1] * e2[1]) + v.c_xx * (e1[0] * e2[0]));
  form = form + v.c_xy * (e1[0] * e2[1] + e1[1] * e2[0]);
  form = form + v.c_xz * (e1[0] * e2[2] + e1[2] * e2[0]);
  form = form + v.c_yz * (e1[1] * e2[2] + e1[2] * e2[1]);
  return form;
}

// dQ/ds = c P, the part of the dynamic ray equations that needs no field
// derivative.
void set_dq(RayDerivatives& k, const RayState& state, float c) {
  k.dq1 = {c * state.p1[0], c * state.p1[1]};
  k.dq2 = {c * state.p2[0], c * state.p2[1]};
}

// The sign bit alone: -0.
constexpr std::uint32_t kNegativeZeroBits = 0x80000000u;

bool is_negative_zero(float v) { return std::bit_cast<std::uint32_t>(v) == kNegativeZeroBits; }

// Whether c, the tangent c p and Q are bounded so that, where the nine
// derivatives of a sample are +0, every field term of ray_derivatives is a
// zero (dp exactly -0): 1 <= c^2 <= FLT_MAX, |c p_i| <= 2, finite Q.
// Proof: docs/exact-shortcuts.md#field-free-factors.
bool factors_are_bounded(float c, const Vec3& tangent, const FloatLanes& q) {
  constexpr float kMax = std::numeric_limits<float>::max();
  const float cc = c * c;
  // Six bounds as two four-lane comparisons; NaN fails every one.
  const FloatLanes t = {tangent[0], tangent[1], tangent[2], 0.0f};
  const FloatLanes t_limit = {2.0f, 2.0f, 2.0f, 2.0f};
  const FloatLanes q_limit = {kMax, kMax, kMax, kMax};
  return all_lanes((t <= t_limit) & (t >= -t_limit) & (q <= q_limit) & (q >= -q_limit)) &
         (cc >= 1.0f) & (cc <= kMax);
}

// Whether the sample `v` has no derivative and factors_are_bounded holds
// with a finite frame angle (the proof's third bound), for a state with
// `frame_angle` and Q as lanes `q` and the tangent c p.
bool field_terms_are_zeros(const SoundSpeedSample& v, const Vec3& tangent, float frame_angle,
                           const FloatLanes& q) {
  // The derivatives' bits: the nine floats after c, as two four-lane loads
  // of the sample's bytes (c_x..c_xx, c_yy..c_xz) and c_yz alone.
  static_assert(offsetof(SoundSpeedSample, c_yy) == offsetof(SoundSpeedSample, c_x) + 16 &&
                offsetof(SoundSpeedSample, c_yz) == offsetof(SoundSpeedSample, c_yy) + 16);
  const char* bytes = reinterpret_cast<const char*>(&v);
  LaneMask first, second;
  std::memcpy(&first, bytes + offsetof(SoundSpeedSample, c_x), sizeof first);
  std::memcpy(&second, bytes + offsetof(SoundSpeedSample, c_yy), sizeof second);
  return all_lanes((first | second) == 0) & (std::bit_cast<std::uint32_t>(v.c_yz) == 0) &
         (std::fabs(frame_angle) <= std::numeric_limits<float>::max()) &
         factors_are_bounded(v.c, tangent, q);
}

// Q of `state` as lanes (Q11, Q21, Q12, Q22).
FloatLanes q_lanes(const RayState& state) {
  return FloatLanes{state.q1[0], state.q1[1], state.q2[0], state.q2[1]};
}

// Whether advancing `a` by h times derivatives whose dp, dtheta and dP are
// zeros leaves its slowness, frame angle and P bit for bit, whatever the
// zeros' signs: a finite h > 0, and no -0 in the frame angle or P.
// Proof: docs/exact-shortcuts.md#absorbs-zero-terms.
bool absorbs_zero_terms(const RayState& a, float h) {
  // -0 in P as four lanes compared at once.
  const FloatLanes p = {a.p1[0], a.p1[1], a.p2[0], a.p2[1]};
  LaneMask p_bits;
  std::memcpy(&p_bits, &p, sizeof p_bits);
  return (h > 0.0f) & (h <= std::numeric_limits<float>::max()) & !is_negative_zero(a.frame_angle) &
         !any_lane(p_bits == static_cast<std::int32_t>(kNegativeZeroBits));
}

// The step's sample cleared of the bottom record, which only a reflection
// writes.
void clear_bottom_record(RayState& n) {
  n.boundary_tag = BoundaryTag::none;
  n.boundary_normal = {};
  n.incident_slowness = {};
  n.boundary_c = 0.0f;
}

// `s` advanced in place by h times `k`: advance(s, k, h) without the copy.
// Each field is read once, before it is written, so the result is the one
// advance builds from the unchanged state.
void advance_in_place(RayState& s, const RayDerivatives& k, float h) {
  clear_bottom_record(s);
  for (int i = 0; i < 3; ++i) s.position[i] = s.position[i] + h * k.dx[i];
  for (int i = 0; i < 3; ++i) s.slowness[i] = s.slowness[i] + h * k.dp[i];
  s.frame_angle = s.frame_angle + h * k.dtheta;
  s.travel_time = s.travel_time + h / k.c;
  for (int i = 0; i < 2; ++i) {
    s.p1[i] = s.p1[i] + h * k.dp1[i];
    s.q1[i] = s.q1[i] + h * k.dq1[i];
    s.p2[i] = s.p2[i] + h * k.dp2[i];
    s.q2[i] = s.q2[i] + h * k.dq2[i];
  }
  s.c = k.c;
}

// advance_in_place(s, derivatives_without_field_terms(s, c, tangent), h)
// for a state that absorbs the zero terms (absorbs_zero_terms): those
// leave the slowness, frame angle and P as they are, so only the position,
// Q (dQ = c P, with `p` the lanes of P), travel time and c move, each formed
// as advance forms it (each lane rounds as its scalar would), and the bottom
// record is cleared.
void take_field_free_step(RayState& s, const Vec3& tangent, float c, const FloatLanes& p,
                          float h) {
  clear_bottom_record(s);
  for (int i = 0; i < 3; ++i) s.position[i] = s.position[i] + h * tangent[i];
  const FloatLanes q = q_lanes(s) + h * (c * p);
  s.q1 = {q[0], q[1]};
  s.q2 = {q[2], q[3]};
  s.travel_time = s.travel_time + h / c;
  s.c = c;
}

// ray_derivatives where field_terms_are_zeros holds, with +0 for the zeros
// whose signs are not worked out; only for a base state that absorbs them.
RayDerivatives derivatives_without_field_terms(const RayState& state, float c,
                                               const Vec3& tangent) {
  RayDerivatives k;
  k.c = c;
  k.dx = tangent;
  k.dp = {-0.0f, -0.0f, -0.0f};
  k.dtheta = 0.0f;
  k.dp1 = {0.0f, 0.0f};
  k.dp2 = {0.0f, 0.0f};
  set_dq(k, state, c);
  return k;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RayDerivatives& k) {
  return os << "RayDerivatives{dx=(" << k.dx[0] << ", " << k.dx[1] << ", " << k.dx[2] << "), dp=("
            << k.dp[0] << ", " << k.dp[1] << ", " << k.dp[2] << "), dtheta=" << k.dtheta
            << ", dp1=(" << k.dp1[0] << ", " << k.dp1[1] << "), dq1=(" << k.dq1[0] << ", "
            << k.dq1[1] << "), dp2=(" << k.dp2[0] << ", " << k.dp2[1] << "), dq2=(" << k.dq2[0]
            << ", " << k.dq2[1] << "), c=" << k.c << "}";
}

RayDerivatives ray_derivatives(const RayState& state, const SoundSpeedSample& v,
                               FrameRotation& rotation) {
  const float c = v.c;
  const Vec3& p = state.slowness;
  RayDerivatives k;
  k.c = c;

  // Ray equations: dx/ds = c p, dp/ds = -grad c / c^2.
  k.dx = ray_tangent(p, c);
  const float cc = c * c;
  k.dp = {-v.c_x / cc, -v.c_y / cc, -v.c_z / cc};

  // Rotation of the ray-centred frame about the ray, driven by the horizontal
  // gradient across the ray's heading; undefined (and set to 0) for a ray
  // too close to the vertical to have a heading.
  const float ph2 = p[0] * p[0] + p[1] * p[1];
  k.dtheta = ph2 > kMinHorizontalSlownessSquared
                 ? ((v.c_x * p[1] - v.c_y * p[0]) * ((1.0f / c) * p[2])) / ph2
                 : 0.0f;

  // Second derivatives of c across the ray, V_ab = e_a^T H e_b.
  const RayFrame f = ray_frame(p, c, state.frame_angle, rotation);
  const float v11 = hessian_diagonal_form(v, f.e1);
  const float v22 = hessian_diagonal_form(v, f.e2);
  // After an odd number of reflections P and Q refer to (-e1, e2), where the
  // cross term changes sign (a zero keeps its sign bit).
  float v12 = hessian_cross_form(v, f.e1, f.e2);
  if (tube_frame_reverses_e1(state.surface_hits + state.bottom_hits) && v12 != 0.0f) v12 = -v12;

  // Dynamic ray equations dP/ds = W Q with W = -V / c^2, dQ/ds = c P.
  const float w11 = -v11 / cc;
  const float w22 = -v22 / cc;
  const float w12 = -v12 / cc;
  k.dp1 = {state.q1[0] * w11 + w12 * state.q1[1], state.q1[1] * w22 + w12 * state.q1[0]};
  k.dp2 = {state.q2[0] * w11 + w12 * state.q2[1], state.q2[1] * w22 + w12 * state.q2[0]};
  set_dq(k, state, c);
  return k;
}

RayDerivatives ray_derivatives(const RayState& state, const SoundSpeedSample& sample) {
  FrameRotation rotation;
  return ray_derivatives(state, sample, rotation);
}

RayDerivatives ray_derivatives(const RayState& state, const SoundSpeedField& ssp, GridCell& cell) {
  return ray_derivatives(state, sample_at(ssp, state.position, cell));
}

RayState advance(const RayState& a, const RayDerivatives& k, float h) {
  RayState n = a;
  advance_in_place(n, k, h);
  return n;
}

void integrate_step(RayState& s, const SoundSpeedSample& at_s, float h, IntegrationMethod method,
                    const SoundSpeedField& ssp, const GridCell& cell, CellCache& cache,
                    FrameRotation& rotation) {
  // Every stage advances from `s` as it was, so one check of it serves both.
  const bool absorbs = absorbs_zero_terms(s, h);
  const float c1 = at_s.c;
  const Vec3 t1 = ray_tangent(s.slowness, c1);
  const bool free1 = absorbs && field_terms_are_zeros(at_s, t1, s.frame_angle, q_lanes(s));
  if (method != IntegrationMethod::rk2) {
    advance_in_place(
        s, free1 ? derivatives_without_field_terms(s, c1, t1) : ray_derivatives(s, at_s, rotation),
        h);
    return;
  }
  // Midpoint rule. The midpoint is looked up from a copy of the hint so that
  // the ray's own hint only ever follows accepted samples.
  const float half = h * 0.5f;
  GridCell mid_cell = cell;
  if (free1) {
    // The zeros of k1 leave the slowness, frame angle and P of `s` as they
    // are, and the midpoint's travel time, c and bottom record are never
    // read: only its position and Q need the half step, formed here as
    // advance forms them (each lane rounds as its scalar would).
    const FloatLanes p = {s.p1[0], s.p1[1], s.p2[0], s.p2[1]};
    const FloatLanes mid_q = q_lanes(s) + half * (c1 * p);
    const Vec3 mid_position = {s.position[0] + half * t1[0], s.position[1] + half * t1[1],
                               s.position[2] + half * t1[2]};
    // In a cached uniform cell the midpoint's derivatives are +0 unless a
    // weight is NaN, and the frame angle is the one checked for k1, so
    // only c and the bounds on the tangent and Q are left to check.
    if (samples_cached_uniform(mid_position, cell, cache)) {
      FloatLanes t;
      sampling_detail::WeightLanes weights;
      const float c2 = sampling_detail::uniform_speed(mid_position, cache, t, weights);
      const Vec3 t2 = ray_tangent(s.slowness, c2);
      if (sampling_detail::weights_are_numbers(t) && factors_are_bounded(c2, t2, mid_q)) {
        take_field_free_step(s, t2, c2, p, h);
        return;
      }
    }
    const SoundSpeedSample at_mid = sample_at(ssp, mid_position, mid_cell, cache);
    const Vec3 t2 = ray_tangent(s.slowness, at_mid.c);
    if (field_terms_are_zeros(at_mid, t2, s.frame_angle, mid_q)) {
      take_field_free_step(s, t2, at_mid.c, p, h);
      return;
    }
    RayState mid = s;
    mid.position = mid_position;
    mid.q1 = {mid_q[0], mid_q[1]};
    mid.q2 = {mid_q[2], mid_q[3]};
    advance_in_place(s, ray_derivatives(mid, at_mid, rotation), h);
    return;
  }
  RayState mid = s;
  advance_in_place(mid, ray_derivatives(s, at_s, rotation), half);
  const SoundSpeedSample at_mid = sample_at(ssp, mid.position, mid_cell, cache);
  const Vec3 t2 = ray_tangent(mid.slowness, at_mid.c);
  const bool free2 = absorbs && field_terms_are_zeros(at_mid, t2, mid.frame_angle, q_lanes(mid));
  advance_in_place(s, free2 ? derivatives_without_field_terms(mid, at_mid.c, t2)
                            : ray_derivatives(mid, at_mid, rotation),
                   h);
}

}  // namespace velm
