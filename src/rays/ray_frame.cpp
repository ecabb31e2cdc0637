#include "rays/ray_frame.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velm {
namespace {

// A ray's frame angle changes only at reflections (and in horizontal
// gradients), so consecutive frames nearly always share it: each thread keeps
// the cosine and sine of the last angle it met.
struct RotationCache {
  std::uint32_t angle_bits = 0;  // the bits of +0, never looked up
  float cos = 1.0f;
  float sin = 0.0f;
};

const RotationCache& rotation_for(float frame_angle) {
  thread_local RotationCache cache;
  std::uint32_t bits;
  std::memcpy(&bits, &frame_angle, sizeof bits);
  if (bits != cache.angle_bits) {
    cache.angle_bits = bits;
    cache.cos = std::cos(frame_angle);
    cache.sin = std::sin(frame_angle);
  }
  return cache;
}

}  // namespace

RayFrame ray_frame(const Vec3& p, float c, float frame_angle) {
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
  const RotationCache& rotation = rotation_for(frame_angle);
  const float cs = rotation.cos;
  const float sn = rotation.sin;
  RayFrame r;
  for (int k = 0; k < 3; ++k) {
    r.e1[k] = cs * f.e1[k] - sn * f.e2[k];
    r.e2[k] = sn * f.e1[k] + cs * f.e2[k];
  }
  return r;
}

}  // namespace velm
