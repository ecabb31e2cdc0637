#include "rays/ray_step.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/constants.h"
#include "rays/field_free_step.h"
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
                    FrameRotation& rotation, HorizontalRefraction refraction) {
  // A field-free step sees no gradient in either stage: nothing to drop.
  if (starts_field_free(s, at_s, h) &&
      take_field_free_step(s, at_s, h, method, ssp, cell, cache)) {
    return;
  }
  const bool in_plane = refraction == HorizontalRefraction::dropped;
  SoundSpeedSample at_start = at_s;
  if (in_plane) drop_across_heading(at_start, s.slowness);
  if (method != IntegrationMethod::rk2) {
    advance_in_place(s, ray_derivatives(s, at_start, rotation), h);
    return;
  }
  // Midpoint rule. The midpoint is looked up from a copy of the hint so that
  // the ray's own hint only ever follows accepted samples.
  RayState mid = s;
  advance_in_place(mid, ray_derivatives(s, at_start, rotation), h * 0.5f);
  GridCell mid_cell = cell;
  SoundSpeedSample at_mid = sample_at(ssp, mid.position, mid_cell, cache);
  if (in_plane) drop_across_heading(at_mid, mid.slowness);
  advance_in_place(s, ray_derivatives(mid, at_mid, rotation), h);
}

}  // namespace velm
