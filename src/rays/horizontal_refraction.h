#pragma once

#include <cmath>

#include "core/constants.h"
#include "core/vec3.h"
#include "ssp/sampling.h"

// Rays kept in their vertical launch plane. A ray turns out of that plane
// only through the horizontal part of the sound-speed gradient across its
// heading and through a seabed tilted across it (horizontal refraction). A
// vertical slice of the environment along the ray's bearing has neither: the
// slice is mirror-symmetric about its plane. Dropping those components
// makes each ray the ray of that slice, sampled from the 3-D environment on
// its plane.
namespace velm {

// Whether a ray may turn out of its vertical plane (the 3-D run) or keeps
// to it (vertical slices, beam.geometry "2d").
enum class HorizontalRefraction { traced, dropped };

// The horizontal unit vector across the heading of slowness `p` (s/m),
// (-p_y, p_x, 0) / |p_h|; zero for a ray too close to the vertical to have a
// heading, whose plane is then not defined and nothing is dropped.
inline Vec3 across_heading(const Vec3& p) {
  const float ph2 = p[0] * p[0] + p[1] * p[1];
  if (!(ph2 > kMinHorizontalSlownessSquared)) return {0.0f, 0.0f, 0.0f};
  const float inv = 1.0f / std::sqrt(ph2);
  return {-p[1] * inv, p[0] * inv, 0.0f};
}

// The field of the slice through the ray's plane (normal u =
// across_heading(p)), mirror-symmetric about it: the gradient loses its
// component along u, and the Hessian H its mixed terms between u and the
// plane, H - h uT - u hT with h = H u less its u component, so that in-plane
// second derivatives and the curvature across the plane are kept.
inline void drop_across_heading(SoundSpeedSample& v, const Vec3& p) {
  const Vec3 u = across_heading(p);
  const float g_u = v.c_x * u[0] + v.c_y * u[1];
  v.c_x = v.c_x - g_u * u[0];
  v.c_y = v.c_y - g_u * u[1];
  // h = H u, then its part in the plane.
  const float hx = v.c_xx * u[0] + v.c_xy * u[1];
  const float hy = v.c_xy * u[0] + v.c_yy * u[1];
  const float hz = v.c_xz * u[0] + v.c_yz * u[1];
  const float h_u = hx * u[0] + hy * u[1];
  const float px = hx - h_u * u[0];
  const float py = hy - h_u * u[1];
  v.c_xx = v.c_xx - 2.0f * (px * u[0]);
  v.c_yy = v.c_yy - 2.0f * (py * u[1]);
  v.c_xy = v.c_xy - (px * u[1] + u[0] * py);
  v.c_xz = v.c_xz - hz * u[0];
  v.c_yz = v.c_yz - hz * u[1];
}

// A boundary normal `n` tilted back into the plane of slowness `p`: its
// component across the heading dropped, then normalised again (a normal
// along the across direction alone is left as it is).
inline Vec3 normal_in_plane(const Vec3& n, const Vec3& p) {
  const Vec3 u = across_heading(p);
  const float n_u = n[0] * u[0] + n[1] * u[1];
  const Vec3 m{n[0] - n_u * u[0], n[1] - n_u * u[1], n[2]};
  const float length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  if (!(length > 0.0f)) return n;
  return {m[0] / length, m[1] / length, m[2] / length};
}

}  // namespace velm
