#include <gtest/gtest.h>

#include <cmath>

#include "ray_test_environment.h"
#include "rays/trace_ray.h"

namespace velm {
namespace {

// c = c0 + a x^2 + b x z, sampled every 100 m: centred differences of a
// quadratic are exact, so inside the grid grad c = (2 a x + b z, 0, b x) and
// the Hessian has c_xx = 2 a, c_xz = b and nothing else.
constexpr float c0 = 1500.0f, a = 1e-4f, b = 1e-3f;

testing_env::Environment quadratic_medium() {
  return testing_env::Environment(testing_env::make_config(
      testing_env::sampled_ssp(testing_env::axis(-500.0f, 500.0f, 100.0f), {-1e4f, 1e4f},
                               testing_env::axis(0.0f, 2000.0f, 100.0f),
                               [](float x, float, float z) { return c0 + a * x * x + b * x * z; }),
      testing_env::flat_seabed(2000.0f), {0.0f, 0.0f, 0.0f}, 10.0f, 10, 100.0f,
      IntegrationMethod::euler));
}

RayState state_at(const Vec3& position, const Vec3& slowness, float frame_angle) {
  RayState s;
  s.position = position;
  s.slowness = slowness;
  s.frame_angle = frame_angle;
  s.p1 = {1.2f, -0.3f};
  s.p2 = {0.4f, 0.9f};
  s.q1 = {300.0f, 20.0f};
  s.q2 = {-50.0f, 700.0f};
  return s;
}

// A ray along +y: the frame at angle th is e1 = (sin th, 0, -cos th),
// e2 = (-cos th, 0, -sin th), so V11 = 2a sin^2 th - 2b sin th cos th,
// V22 = 2a cos^2 th + 2b sin th cos th, V12 = -2a sin th cos th + b cos 2th;
// dP = -V Q / c^2, dQ = c P, dx = c p, dp = -grad c / c^2; the frame does not
// turn on a horizontal ray (p_z = 0).
TEST(RayDerivatives, DynamicRayEquationsAgainstTheHessian) {
  const auto env = quadratic_medium();
  const float x = 50.0f, z = 1050.0f;
  const double c = c0 + a * x * x + b * x * z;
  const double gx = 2.0 * a * x + b * z, gz = b * x;
  for (float th : {0.0f, 0.6f, -2.2f}) {
    SCOPED_TRACE(th);
    const RayState s = state_at({x, 10.0f, z}, {0.0f, float(1.0 / c), 0.0f}, th);
    GridCell cell = locate_cell(env.ssp, s.position);
    const RayDerivatives k = ray_derivatives(s, env.ssp, cell);

    const double sn = std::sin(double(th)), cs = std::cos(double(th));
    const double v11 = 2 * a * sn * sn - 2 * b * sn * cs;
    const double v22 = 2 * a * cs * cs + 2 * b * sn * cs;
    const double v12 = -2 * a * sn * cs + b * (cs * cs - sn * sn);
    const double w = -1.0 / (c * c);
    const auto near = [](double got, double want) {
      EXPECT_NEAR(got, want, 1e-3 * std::fabs(want) + 1e-12);
    };
    near(k.c, c);
    near(k.dx[1], 1.0);
    near(k.dp[0], -gx / (c * c));
    near(k.dp[2], -gz / (c * c));
    EXPECT_EQ(k.dtheta, 0.0f) << k;
    near(k.dp1[0], w * (v11 * s.q1[0] + v12 * s.q1[1]));
    near(k.dp1[1], w * (v12 * s.q1[0] + v22 * s.q1[1]));
    near(k.dp2[0], w * (v11 * s.q2[0] + v12 * s.q2[1]));
    near(k.dp2[1], w * (v12 * s.q2[0] + v22 * s.q2[1]));
    near(k.dq1[0], c * s.p1[0]);
    near(k.dq1[1], c * s.p1[1]);
    near(k.dq2[0], c * s.p2[0]);
    near(k.dq2[1], c * s.p2[1]);
  }
}

// A horizontal gradient across the heading turns the frame about a ray that
// is not horizontal: dtheta = (c_x p_y - c_y p_x) (p_z / c) / p_h^2; a ray
// within 1e-6 s/m of the vertical has no heading and gets 0.
TEST(RayDerivatives, FrameRotationRate) {
  const auto env = quadratic_medium();
  const float x = 50.0f, z = 1050.0f;
  const double c = c0 + a * x * x + b * x * z;
  const double gx = 2.0 * a * x + b * z;
  const double el = 0.5;
  const Vec3 p = {0.0f, float(std::cos(el) / c), float(std::sin(el) / c)};
  GridCell cell = locate_cell(env.ssp, {x, 0.0f, z});
  const RayDerivatives k = ray_derivatives(state_at({x, 0.0f, z}, p, 0.0f), env.ssp, cell);
  EXPECT_NEAR(k.dtheta, gx * std::tan(el) / c, 1e-3 * std::fabs(gx * std::tan(el) / c));

  const Vec3 steep = {0.0f, 5e-7f, float(1.0 / c)};
  const RayDerivatives kv = ray_derivatives(state_at({x, 0.0f, z}, steep, 0.0f), env.ssp, cell);
  EXPECT_EQ(kv.dtheta, 0.0f);
}

// Exactly vertical (p_h = 0): the frame's vertical limit keeps every
// derivative finite. With e1 = (0, 1, 0) and e2 = (-1, 0, 0) the Hessian
// above gives V11 = 0, V22 = 2a, V12 = 0.
TEST(RayDerivatives, VerticalRayIsFinite) {
  const auto env = quadratic_medium();
  const float x = 50.0f, z = 1050.0f;
  const double c = c0 + a * x * x + b * x * z;
  const RayState s = state_at({x, 0.0f, z}, {0.0f, 0.0f, float(1.0 / c)}, 0.0f);
  GridCell cell = locate_cell(env.ssp, s.position);
  const RayDerivatives k = ray_derivatives(s, env.ssp, cell);
  for (float v : {k.dx[0], k.dx[1], k.dx[2], k.dp[0], k.dp[1], k.dp[2], k.dtheta, k.dp1[0],
                  k.dp1[1], k.dp2[0], k.dp2[1], k.dq1[0], k.dq1[1], k.dq2[0], k.dq2[1]}) {
    EXPECT_TRUE(std::isfinite(v)) << k;
  }
  EXPECT_EQ(k.dtheta, 0.0f);
  const double w22 = -2.0 * a / (c * c);
  EXPECT_NEAR(k.dp1[0], 0.0, 1e-12);
  EXPECT_NEAR(k.dp1[1], w22 * s.q1[1], 1e-3 * std::fabs(w22 * s.q1[1]));
  EXPECT_NEAR(k.dp2[1], w22 * s.q2[1], 1e-3 * std::fabs(w22 * s.q2[1]));
}

}  // namespace
}  // namespace velm
