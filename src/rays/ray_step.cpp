#include "rays/ray_step.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/constants.h"
#include "rays/ray_frame.h"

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

// Four independent float lanes and the masks their comparisons give.
typedef float Lanes __attribute__((vector_size(16)));
typedef std::int32_t LaneMask __attribute__((vector_size(16)));

// The sign bit alone: -0.
constexpr std::uint32_t kNegativeZeroBits = 0x80000000u;

bool is_negative_zero(float v) { return std::bit_cast<std::uint32_t>(v) == kNegativeZeroBits; }

// Skipping the field terms: where the nine derivatives of the sample are +0,
// ray_derivatives gives dp = -(+0) / c^2, dtheta = (zero * (p_z / c)) / ph2
// or +0, V = zeros times frame products and dP = Q times zeros, all of which
// are zeros (dp exactly -0) as long as no factor is infinite or NaN and
// c^2 > 0. That holds when
//   - 1 <= c^2 <= FLT_MAX: c and 1 / c are finite, |c| >= 1 - 2^-24;
//   - |c p_i| <= 2 for each i: |p_i| <= 2.01, so p_x^2 + p_y^2 is finite and
//     either flushes to 0 (the vertical frame, e1 = (0, c p_z, 0), finite)
//     or is at least half of max(p_x^2, p_y^2) (a square rounds to a
//     subnormal no smaller than half of itself, or to 0 below 2^-149), so
//     |p_x| / p_h, |p_y| / p_h <= 1.42 and every frame entry before rotation
//     is at most 2.01 * 1.42 * (1 + 2^-21) (c p_h <= sqrt(2) * 2.01 likewise);
//   - a finite frame angle: cosine and sine in [-1, 1] keep the frame finite;
//   - a finite Q.
bool field_terms_are_zeros(const RayState& state, const SoundSpeedSample& v, const Vec3& tangent) {
  // The derivatives' bits: the nine floats after c, as two four-lane loads
  // of the sample's bytes (c_x..c_xx, c_yy..c_xz) and c_yz alone.
  static_assert(offsetof(SoundSpeedSample, c_yy) == offsetof(SoundSpeedSample, c_x) + 16 &&
                offsetof(SoundSpeedSample, c_yz) == offsetof(SoundSpeedSample, c_yy) + 16);
  const char* bytes = reinterpret_cast<const char*>(&v);
  LaneMask first, second;
  std::memcpy(&first, bytes + offsetof(SoundSpeedSample, c_x), sizeof first);
  std::memcpy(&second, bytes + offsetof(SoundSpeedSample, c_yy), sizeof second);
  constexpr float kMax = std::numeric_limits<float>::max();
  const float cc = v.c * v.c;
  // The eight bounds as two four-lane comparisons; NaN fails every one.
  const Lanes bounded = {tangent[0], tangent[1], tangent[2], state.frame_angle};
  const Lanes limit = {2.0f, 2.0f, 2.0f, kMax};
  const Lanes q = {state.q1[0], state.q1[1], state.q2[0], state.q2[1]};
  const Lanes q_limit = {kMax, kMax, kMax, kMax};
  // Each lane is -1 where all of its tests pass, so the AND of the two
  // halves is all ones exactly when every lane passed.
  const LaneMask passed = ((first | second) == 0) & (bounded <= limit) & (bounded >= -limit) &
                          (q <= q_limit) & (q >= -q_limit);
  std::uint64_t halves[2];
  std::memcpy(halves, &passed, sizeof halves);
  return ((halves[0] & halves[1]) == ~std::uint64_t{0}) &
         (std::bit_cast<std::uint32_t>(v.c_yz) == 0) & (cc >= 1.0f) & (cc <= kMax);
}

// Whether advancing `a` by h times derivatives whose dp, dtheta and dP are
// zeros (field_terms_are_zeros) leaves its slowness, frame angle and P bit
// for bit, whatever the zeros' signs: for a finite h > 0, h and h / 2 times
// a zero is a zero of the same sign, x + (-0) is x for every x, and x + (+0)
// is x for every x but -0. NaNs pass as themselves: every NaN in a state is
// made by arithmetic and so already quiet.
bool absorbs_zero_terms(const RayState& a, float h) {
  return (h > 0.0f) & (h <= std::numeric_limits<float>::max()) & !is_negative_zero(a.frame_angle) &
         !is_negative_zero(a.p1[0]) & !is_negative_zero(a.p1[1]) & !is_negative_zero(a.p2[0]) &
         !is_negative_zero(a.p2[1]);
}

// Position and Q of `a` advanced by h times `k` into `n`: with slowness,
// frame angle and P, all that a derivative evaluation reads of a state.
void advance_position_and_q(RayState& n, const RayState& a, const RayDerivatives& k, float h) {
  for (int i = 0; i < 3; ++i) n.position[i] = a.position[i] + h * k.dx[i];
  for (int i = 0; i < 2; ++i) {
    n.q1[i] = a.q1[i] + h * k.dq1[i];
    n.q2[i] = a.q2[i] + h * k.dq2[i];
  }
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

RayDerivatives ray_derivatives(const RayState& state, const SoundSpeedSample& v) {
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
  const RayFrame f = ray_frame(p, c, state.frame_angle);
  const float v11 = hessian_diagonal_form(v, f.e1);
  const float v22 = hessian_diagonal_form(v, f.e2);
  const float v12 = hessian_cross_form(v, f.e1, f.e2);

  // Dynamic ray equations dP/ds = W Q with W = -V / c^2, dQ/ds = c P.
  const float w11 = -v11 / cc;
  const float w22 = -v22 / cc;
  const float w12 = -v12 / cc;
  k.dp1 = {state.q1[0] * w11 + w12 * state.q1[1], state.q1[1] * w22 + w12 * state.q1[0]};
  k.dp2 = {state.q2[0] * w11 + w12 * state.q2[1], state.q2[1] * w22 + w12 * state.q2[0]};
  set_dq(k, state, c);
  return k;
}

RayDerivatives ray_derivatives(const RayState& state, const SoundSpeedField& ssp, GridCell& cell) {
  return ray_derivatives(state, sample_at(ssp, state.position, cell));
}

RayState advance(const RayState& a, const RayDerivatives& k, float h) {
  // A copy carries the fields the step keeps in a few vector moves, cheaper
  // than zero-filling a fresh sample; the bottom record is cleared after it.
  RayState n = a;
  n.boundary_tag = 0;
  n.boundary_normal = {};
  n.incident_slowness = {};
  n.boundary_c = 0.0f;
  advance_position_and_q(n, a, k, h);
  for (int i = 0; i < 3; ++i) n.slowness[i] = a.slowness[i] + h * k.dp[i];
  n.frame_angle = a.frame_angle + h * k.dtheta;
  n.travel_time = a.travel_time + h / k.c;
  for (int i = 0; i < 2; ++i) {
    n.p1[i] = a.p1[i] + h * k.dp1[i];
    n.p2[i] = a.p2[i] + h * k.dp2[i];
  }
  n.c = k.c;
  return n;
}

RayState integrate_step(const RayState& a, const SoundSpeedSample& at_a, float h,
                        IntegrationMethod method, const SoundSpeedField& ssp, const GridCell& cell,
                        CellCache& cache) {
  // Every stage advances from `a`, so one check of `a` serves both.
  const bool absorbs = absorbs_zero_terms(a, h);
  bool field_free = false;
  const auto derivatives = [&](const RayState& state, const SoundSpeedSample& v) {
    const Vec3 tangent = ray_tangent(state.slowness, v.c);
    field_free = absorbs && field_terms_are_zeros(state, v, tangent);
    return field_free ? derivatives_without_field_terms(state, v.c, tangent)
                      : ray_derivatives(state, v);
  };
  const RayDerivatives k1 = derivatives(a, at_a);
  if (method != IntegrationMethod::rk2) return advance(a, k1, h);
  // Midpoint rule. The midpoint is looked up from a copy of the hint so that
  // the ray's own hint only ever follows accepted samples.
  const float half = h * 0.5f;
  RayState mid = a;
  if (field_free) {
    // The zeros of k1 leave the slowness, frame angle and P of `a` as they
    // are, and the midpoint's travel time, c and bottom record are never
    // read: only its position and Q need the step.
    advance_position_and_q(mid, a, k1, half);
  } else {
    mid = advance(a, k1, half);
  }
  GridCell mid_cell = cell;
  return advance(a, derivatives(mid, sample_at(ssp, mid.position, mid_cell, cache)), h);
}

}  // namespace velm
