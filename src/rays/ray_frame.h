#pragma once

#include "core/vec3.h"

namespace velm {

// Unit normals (e1, e2) of the ray-centred frame: with the tangent t = c p
// they form a right-handed orthonormal triple (e1 x e2 = t). e2 at zero angle
// is horizontal; `frame_angle` (rad) rotates the pair about the ray.
struct RayFrame {
  Vec3 e1;
  Vec3 e2;
};

// Frame for slowness `p` (s/m), sound speed `c` (m/s) and rotation
// `frame_angle`. A ray travelling exactly vertically has no horizontal
// direction to build e2 from; it gets the limit of the frame for a direction
// approaching the vertical from azimuth 0 (e2 along -x), so it stays finite.
RayFrame ray_frame(const Vec3& p, float c, float frame_angle);

}  // namespace velm
