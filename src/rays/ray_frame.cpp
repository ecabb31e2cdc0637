#include "rays/ray_frame.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velm {
namespace {

// `rotation` for `frame_angle`, its cosine and sine taken again only when
// the angle's bits differ from the memo's.
const FrameRotation& rotation_for(float frame_angle, FrameRotation& rotation) {
  std::uint32_t bits;
  std::memcpy(&bits, &frame_angle, sizeof bits);
  if (bits != rotation.angle_bits) {
    rotation.angle_bits = bits;
    rotation.cos = std::cos(frame_angle);
    rotation.sin = std::sin(frame_angle);
  }
  return rotation;
}

}  // namespace

RayFrame ray_frame(const Vec3& p, float c, float frame_angle, FrameRotation& rotation_memo) {
  const float ph = std::sqrt(p[0] * p[0] + p[1] * p[1]);
  RayFrame f;
  if (ph == 0.0f) {
    // Exactly vertical: the general formulas below would divide 0 by 0. Their
    // limit for a heading approaching the vertical from azimuth 0 (p_x = 0,
    // p_y -> 0+, so p_y / p_h = 1) keeps the frame finite and right-handed
    // for both the down- and the up-going ray.
    f.e1 = {0.0f, c * p[2], 0.0f};
    f.e2 = {-1.0f, 0.0f, 0.0f};
  } else {
    // e1 lies in the vertical plane of the ray, e2 is horizontal.
    f.e1 = {c * p[0] * p[2] / ph, c * p[1] * p[2] / ph, -c * ph};
    f.e2 = {-p[1] / ph, p[0] / ph, 0.0f};
  }
  if (frame_angle == 0.0f) return f;
  const FrameRotation& rotation = rotation_for(frame_angle, rotation_memo);
  const float cs = rotation.cos;
  const float sn = rotation.sin;
  RayFrame r;
  for (int k = 0; k < 3; ++k) {
    r.e1[k] = cs * f.e1[k] - sn * f.e2[k];
    r.e2[k] = sn * f.e1[k] + cs * f.e2[k];
  }
  return r;
}

RayFrame ray_frame(const Vec3& p, float c, float frame_angle) {
  FrameRotation rotation;
  return ray_frame(p, c, frame_angle, rotation);
}

}  // namespace velm
