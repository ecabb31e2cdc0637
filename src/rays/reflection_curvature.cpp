#include "rays/reflection_curvature.h"

#include <algorithm>
#include <cmath>

#include "core/constants.h"
#include "rays/ray_frame.h"

namespace velm {
namespace {

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 unit(const Vec3& a) {
  const float len = std::sqrt(dot(a, a));
  return {a[0] / len, a[1] / len, a[2] / len};
}

// A unit vector in the boundary's tangent plane for normal incidence, where
// every tangent direction is an in-plane one: the horizontal one when the
// normal is not vertical, otherwise +x.
Vec3 any_tangent(const Vec3& n) {
  const Vec3 h = {-n[1], n[0], 0.0f};
  return dot(h, h) > 0.0f ? unit(h) : Vec3{1.0f, 0.0f, 0.0f};
}

}  // namespace

void bend_beam_at_reflection(RayState& s, const Reflection& reflection,
                             const Vec3& speed_gradient) {
  const Vec3& n = reflection.normal;
  const Vec3& p = reflection.incident_slowness;
  const float c = s.c;
  const Vec3 t = {c * p[0], c * p[1], c * p[2]};

  // Incidence measured from the normal: t = sin_i tau + cos_i n, with tau the
  // boundary's unit tangent in the plane of incidence and u normal to that
  // plane. The reflected ray runs along sin_i tau - cos_i n, and v is its
  // unit normal in the plane of incidence.
  const float cos_i = dot(t, n);
  const Vec3 along = {t[0] - cos_i * n[0], t[1] - cos_i * n[1], t[2] - cos_i * n[2]};
  const float sin_i = std::sqrt(dot(along, along));
  const Vec3 tau = sin_i > 0.0f ? Vec3{along[0] / sin_i, along[1] / sin_i, along[2] / sin_i}
                                : any_tangent(n);
  const Vec3 u = cross(n, tau);
  const Vec3 v = {cos_i * tau[0] + sin_i * n[0], cos_i * tau[1] + sin_i * n[1],
                  cos_i * tau[2] + sin_i * n[2]};

  // Second fundamental form of the boundary along n: a seabed z = D(x, y)
  // bends away from its tangent plane by n_z (w_h . D'' w_h) / 2 for a tangent
  // step w, and a bilinear patch's D'' has only its twist off the diagonal.
  const float twist_n = n[2] * reflection.depth_twist;
  auto curvature = [&](const Vec3& a, const Vec3& b) { return twist_n * (a[0] * b[1] + a[1] * b[0]); };

  // The jump in the plane (u, v) normal to the reflected ray. Along the
  // boundary the two travel times agree to second order, which fixes the
  // tangential block of the reflected Hessian from the incident one plus
  // 2 (p . n) times the curvature; the reflected ray's own equation
  // d p / ds = -grad c / c^2 fixes its column along the new tangent, and so
  // brings in the normal gradient, which the mirror reverses.
  const float k = std::max(cos_i, kMinReflectionCosine);
  const float g_n = dot(speed_gradient, n);
  const float j_uu = (2.0f * k * curvature(u, u)) / c;
  const float j_uv = (2.0f * curvature(u, tau)) / c;
  const float j_vv =
      (2.0f * curvature(tau, tau)) / (c * k) + (2.0f * sin_i * sin_i * g_n) / (c * c * k);
  // No gradient across the boundary and a flat one: the mirror alone is the
  // reflected beam, bit for bit. A non-finite jump is no curvature to add.
  if (j_uu == 0.0f && j_uv == 0.0f && j_vv == 0.0f) return;
  if (!(std::isfinite(j_uu) && std::isfinite(j_uv) && std::isfinite(j_vv))) return;

  // J in the frame that the reflected P and Q refer to: the mirror image of
  // the frame they referred to before the reflection.
  const RayFrame f = ray_frame(p, c, reflection.incident_frame_angle);
  const std::uint32_t earlier_reflections = s.surface_hits + s.bottom_hits - 1;
  const float e1_sign = tube_frame_reverses_e1(earlier_reflections) ? -1.0f : 1.0f;
  auto mirror = [&](const Vec3& e, float sign) {
    const float en = dot(e, n);
    return Vec3{sign * (e[0] - 2.0f * en * n[0]), sign * (e[1] - 2.0f * en * n[1]),
                sign * (e[2] - 2.0f * en * n[2])};
  };
  const Vec3 m1 = mirror(f.e1, e1_sign), m2 = mirror(f.e2, 1.0f);
  const float e1u = dot(m1, u), e1v = dot(m1, v);
  const float e2u = dot(m2, u), e2v = dot(m2, v);
  const float j11 = j_uu * e1u * e1u + 2.0f * j_uv * e1u * e1v + j_vv * e1v * e1v;
  const float j12 = j_uu * e1u * e2u + j_uv * (e1u * e2v + e1v * e2u) + j_vv * e1v * e2v;
  const float j22 = j_uu * e2u * e2u + 2.0f * j_uv * e2u * e2v + j_vv * e2v * e2v;

  // P <- P + J Q, column by column.
  auto bend_column = [&](std::array<float, 2>& pc, const std::array<float, 2>& qc) {
    pc[0] += j11 * qc[0] + j12 * qc[1];
    pc[1] += j12 * qc[0] + j22 * qc[1];
  };
  bend_column(s.p1, s.q1);
  bend_column(s.p2, s.q2);
}

}  // namespace velm
