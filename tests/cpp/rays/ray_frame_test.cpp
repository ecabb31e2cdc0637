#include "rays/ray_frame.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velm {
namespace {

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void expect_vec_near(const Vec3& a, const Vec3& b, float tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// With the tangent t = (cos el sin az, cos el cos az, sin el) (azimuth from +y
// toward +x, elevation down) the zero-angle frame is e2 = (-cos az, sin az, 0),
// horizontal, and e1 = e2 x t = (sin el sin az, sin el cos az, -cos el); the
// angle rotates the pair: e1 = cos th e1_0 - sin th e2_0,
// e2 = sin th e1_0 + cos th e2_0.
TEST(RayFrame, RightHandedOrthonormalAndRotatedByTheAngle) {
  constexpr float c = 1480.0f;
  const float azimuths[] = {0.0f, 0.9f, -2.5f};
  const float elevations[] = {0.0f, 0.4f, -1.2f};
  const float angles[] = {0.0f, 0.7f, -2.0f};
  for (float az : azimuths)
    for (float el : elevations)
      for (float th : angles) {
        SCOPED_TRACE(::testing::Message() << "az " << az << " el " << el << " th " << th);
        const Vec3 t = {std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el)};
        const RayFrame f = ray_frame({t[0] / c, t[1] / c, t[2] / c}, c, th);
        const Vec3 e1_0 = {std::sin(el) * std::sin(az), std::sin(el) * std::cos(az), -std::cos(el)};
        const Vec3 e2_0 = {-std::cos(az), std::sin(az), 0.0f};
        Vec3 e1, e2;
        for (int i = 0; i < 3; ++i) {
          e1[i] = std::cos(th) * e1_0[i] - std::sin(th) * e2_0[i];
          e2[i] = std::sin(th) * e1_0[i] + std::cos(th) * e2_0[i];
        }
        expect_vec_near(f.e1, e1, 1e-6f);
        expect_vec_near(f.e2, e2, 1e-6f);
        EXPECT_NEAR(dot(f.e1, t), 0.0f, 1e-6f);
        EXPECT_NEAR(dot(f.e2, t), 0.0f, 1e-6f);
        EXPECT_NEAR(dot(f.e1, f.e2), 0.0f, 1e-6f);
        expect_vec_near(cross(f.e1, f.e2), t, 1e-6f);
      }
}

// Exactly vertical: no heading, so the frame is the limit for a heading that
// approaches the vertical from azimuth 0 (p_x = 0, p_y -> 0+). Finite,
// right-handed, and continuous with that approach.
TEST(RayFrame, VerticalRayTakesTheLimitFromAzimuthZero) {
  constexpr float c = 1500.0f;
  for (float sign : {1.0f, -1.0f}) {
    SCOPED_TRACE(sign > 0 ? "down" : "up");
    const Vec3 t = {0.0f, 0.0f, sign};
    const RayFrame f = ray_frame({0.0f, 0.0f, sign / c}, c, 0.0f);
    EXPECT_EQ(f.e2, (Vec3{-1.0f, 0.0f, 0.0f}));
    expect_vec_near(f.e1, {0.0f, sign, 0.0f}, 1e-6f);
    expect_vec_near(cross(f.e1, f.e2), t, 1e-6f);

    const float eps = 1e-4f;  // 1e-4 rad from the vertical, azimuth 0
    const RayFrame near = ray_frame({0.0f, std::sin(eps) / c, sign * std::cos(eps) / c}, c, 0.0f);
    expect_vec_near(f.e1, near.e1, 2e-4f);
    expect_vec_near(f.e2, near.e2, 2e-4f);

    const RayFrame rotated = ray_frame({0.0f, 0.0f, sign / c}, c, 0.5f);
    expect_vec_near(cross(rotated.e1, rotated.e2), t, 1e-6f);
  }
}

}  // namespace
}  // namespace velm
