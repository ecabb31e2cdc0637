#pragma once

#include <cstdint>

#include "core/vec3.h"

namespace velm {

// Unit normals (e1, e2) of the ray-centred frame: with the tangent t = c p
// they form a right-handed orthonormal triple (e1 x e2 = t). At zero angle e2
// is horizontal, pointing to the left of the horizontal heading, and e1 lies
// in the vertical plane of the ray; `frame_angle` (rad) rotates the pair
// about the ray.
struct RayFrame {
  Vec3 e1;
  Vec3 e2;
};

// The cosine and sine of the latest frame angle met, a memo its caller
// keeps: a ray's frame angle changes only at reflections (and in horizontal
// gradients), so consecutive frames of a ray nearly always share it.
struct FrameRotation {
  std::uint32_t angle_bits = 0;  // the bits of +0, never looked up
  float cos = 1.0f;
  float sin = 0.0f;
};

// Frame for slowness `p` (s/m), sound speed `c` (m/s) and rotation
// `frame_angle` (rad); at an angle of exactly 0 no sine or cosine is taken.
// A ray travelling exactly vertically (p_x^2 + p_y^2 == 0 in float) has no
// horizontal heading to build e2 from; it gets the limit of the frame for a
// direction approaching the vertical from azimuth 0 (e1 = (0, c p_z, 0),
// e2 = (-1, 0, 0)), so the frame stays finite and right-handed.
// `rotation` holds the cosine and sine of the angle afterwards (it is
// updated only when the angle's bits differ from its own).
RayFrame ray_frame(const Vec3& p, float c, float frame_angle, FrameRotation& rotation);

// The same frame without a memo.
RayFrame ray_frame(const Vec3& p, float c, float frame_angle);

}  // namespace velm
