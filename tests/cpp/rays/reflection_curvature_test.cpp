#include "rays/reflection_curvature.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "rays/trace_ray.h"
#include "ray_test_environment.h"

namespace velm {
namespace {

using testing_env::Environment;

struct D3 {
  double x, y, z;
};
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator*(double k, D3 a) { return {k * a.x, k * a.y, k * a.z}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
D3 point(const RayState& s) { return {s.position[0], s.position[1], s.position[2]}; }
D3 direction(const RayState& s) {
  const D3 p = {s.slowness[0], s.slowness[1], s.slowness[2]};
  return (1.0 / std::sqrt(dot(p, p))) * p;
}

// Where a neighbouring ray crosses the plane through `x` normal to `t`: the
// crossing of its polyline nearest to x, searched around sample `hint`, on a
// leg with the reflections of `at` (NaN when there is none: near a boundary
// the plane may cut the neighbour's leg on the other side).
D3 crossing(const RayTrace& ray, D3 x, D3 t, std::size_t hint, const RayState& at) {
  const std::size_t lo = hint > 200 ? hint - 200 : 0;
  const std::size_t hi = std::min(ray.size() - 1, hint + 200);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  D3 best = {nan, nan, nan};
  double best_d = std::numeric_limits<double>::infinity();
  for (std::size_t i = lo; i < hi; ++i) {
    const double a = dot(point(ray[i]) - x, t);
    const double b = dot(point(ray[i + 1]) - x, t);
    if ((a > 0) == (b > 0) || a == b) continue;
    if (ray[i + 1].surface_hits != at.surface_hits || ray[i + 1].bottom_hits != at.bottom_hits ||
        ray[i].surface_hits + ray[i].bottom_hits + 1 < at.surface_hits + at.bottom_hits)
      continue;
    const D3 c = point(ray[i]) + (a / (a - b)) * (point(ray[i + 1]) - point(ray[i]));
    const double d = dot(c - x, c - x);
    if (d < best_d) best_d = d, best = c;
  }
  return best;
}

struct TubeCase {
  const char* name;
  float gradient_s;  // dc/dz (1/s)
  float surface_c;   // c at z = 0 (m/s)
  float elevation_deg;
  float slope_x;  // seabed slope across the ray's vertical plane
  float twist;    // d^2D/dxdy of the seabed (1/m)
  int min_surface, min_bottom;
  float azimuth_deg = 0.0f;
  float cross_xz = 0.0f;  // d^2c/dxdz (1/(m s)): bends rays out of their plane
};

// In water whose sound speed is linear in depth the rays are arcs of circles
// and the ray tube is exact: the cross-section of the tube between a ray's
// neighbours in elevation and azimuth, per unit of launch slowness, is |det Q|
// of the dynamic ray equations, so the beam amplitude 1 / sqrt|det Q| must
// stay that of the tube through every reflection. Carrying P across a
// reflection unchanged loses it by up to 90 % in these cases. Rays meet the
// surface and the seabed at 5 to 30 degrees grazing, in upward and downward
// refraction, on a seabed sloping across the ray's plane and on a twisted one,
// through at least three reflections at each boundary they reach. The last
// case adds a speed that varies with x z, which bends the ray out of its
// plane and couples the tube's two directions (V12 != 0): its cross term must
// follow the frame P and Q refer to after each reflection (5 % off otherwise).
TEST(ReflectionCurvature, BeamFollowsTheExactRayTubeThroughReflections) {
  constexpr TubeCase kCases[] = {
      {"surface_duct_5deg", 0.1f, 1450.0f, -5.0f, 0.0f, 0.0f, 3, 0},
      {"surface_duct_10deg", 0.1f, 1450.0f, 10.0f, 0.0f, 0.0f, 3, 0},
      {"bottom_duct_5deg", -0.1f, 1500.0f, 5.0f, 0.0f, 0.0f, 0, 3},
      {"upward_both_12deg", 0.1f, 1450.0f, 12.0f, 0.0f, 0.0f, 3, 3},
      {"upward_both_30deg", 0.1f, 1450.0f, -30.0f, 0.0f, 0.0f, 3, 3},
      {"downward_both_15deg", -0.1f, 1500.0f, 15.0f, 0.0f, 0.0f, 3, 3},
      {"downward_both_28deg", -0.1f, 1500.0f, 28.0f, 0.0f, 0.0f, 3, 3},
      {"sloping_seabed", 0.1f, 1450.0f, 20.0f, 0.08f, 0.0f, 3, 3},
      {"sloping_seabed_isovelocity", 0.0f, 1500.0f, 20.0f, 0.08f, 0.0f, 3, 3},
      {"twisted_seabed", 0.1f, 1450.0f, 20.0f, 0.0f, 5e-6f, 3, 3},
      {"cross_gradient", 0.1f, 1450.0f, 20.0f, 0.0f, 0.0f, 3, 3, 40.0f, 6e-5f},
  };
  constexpr float kDepth = 400.0f;
  constexpr float kHalfWidth = 3000.0f;
  constexpr double kDelta = 2e-3;  // launch-angle offset of the neighbours (rad)
  for (const TubeCase& k : kCases) {
    SCOPED_TRACE(k.name);
    Bathymetry bty;
    bty.x_bty_m = {-kHalfWidth, kHalfWidth};
    if (k.cross_xz != 0.0f) bty.x_bty_m = {-1e5f, 1e5f};
    bty.y_bty_m = {-1e5f, 1e5f};
    for (float x : bty.x_bty_m)
      for (float y : bty.y_bty_m) bty.z_bty_m.push_back(kDepth + k.slope_x * x + k.twist * x * y);
    const Environment env(testing_env::make_config(
        testing_env::sampled_ssp(testing_env::axis(-20000.0f, 20000.0f, 500.0f), {-1e5f, 1e5f},
                                 testing_env::axis(0.0f, 800.0f, 50.0f),
                                 [&](float x, float, float z) {
                                   return k.surface_c + k.gradient_s * z + k.cross_xz * x * z;
                                 }),
        bty, {0.0f, 0.0f, 150.0f}, 2.0f, 100000, 30000.0f, IntegrationMethod::rk2));

    const float el = k.elevation_deg * 0.017453292f;
    auto trace = [&](double azimuth, double elevation) {
      return trace_ray(float(azimuth), float(elevation), env.config, env.ssp, env.bty);
    };
    const double az = k.azimuth_deg * 0.017453292;
    const RayTrace centre = trace(az, el);
    const RayTrace el_up = trace(az, el + kDelta), el_dn = trace(az, el - kDelta);
    const RayTrace az_up = trace(az + kDelta, el), az_dn = trace(az - kDelta, el);

    // Launch slowness offsets of the neighbours along e1 and e2.
    const double c0 = centre[0].c;
    const double g1 = kDelta / c0;
    const double g2 = kDelta * std::cos(double(el)) / c0;
    int compared = 0;
    double worst = 0.0;
    std::string worst_at;
    const auto hits = [&](std::size_t i) {
      return centre[i].surface_hits + centre[i].bottom_hits;
    };
    for (std::size_t i = 50; i + 2 < centre.size(); i += 25) {
      const RayState& s = centre[i];
      if (s.surface_hits > 4 || s.bottom_hits > 4) break;
      // Next to a reflection the plane across the ray cuts the neighbours on
      // their other leg, and their crossings say nothing of the tube.
      if (hits(i - 2) != hits(i + 2)) continue;
      const D3 x = point(s), t = direction(s);
      const D3 d1 = (0.5 / g1) * (crossing(el_up, x, t, i, s) - crossing(el_dn, x, t, i, s));
      const D3 d2 = (0.5 / g2) * (crossing(az_up, x, t, i, s) - crossing(az_dn, x, t, i, s));
      const D3 area = cross(d1, d2);
      const double tube = std::sqrt(dot(area, area));
      // Near a caustic both vanish and their ratio says nothing.
      const double near_caustic = 0.2 * c0 * 1000.0;  // the spread of 200 m of straight ray
      if (!(std::sqrt(dot(d1, d1)) > near_caustic && std::sqrt(dot(d2, d2)) > near_caustic))
        continue;
      const double det_q = std::fabs(double(s.q1[0]) * s.q2[1] - double(s.q1[1]) * s.q2[0]);
      const double amplitude_ratio = std::sqrt(tube / det_q);
      ++compared;
      if (std::fabs(amplitude_ratio - 1.0) > worst) {
        worst = std::fabs(amplitude_ratio - 1.0);
        worst_at = "sample " + std::to_string(i) + " after " + std::to_string(s.surface_hits) +
                   " surface and " + std::to_string(s.bottom_hits) + " seabed reflections";
      }
    }
    const RayState& last = centre.back();
    EXPECT_GE(last.surface_hits, std::uint32_t(k.min_surface));
    EXPECT_GE(last.bottom_hits, std::uint32_t(k.min_bottom));
    // In uniform water several nominal steps make one sample, so there are
    // fewer samples to compare.
    EXPECT_GT(compared, 10);
    EXPECT_LT(worst, 0.03) << worst_at;
  }
}

RayState reflected_sample() {
  RayState s;
  s.surface_hits = 3;  // this reflection and two before it
  s.c = 1500.0f;
  s.slowness = {0.0f, 6e-4f, 2e-4f};
  s.p1 = {0.9f, 0.1f};
  s.p2 = {-0.2f, 1.1f};
  s.q1 = {3e5f, 2e4f};
  s.q2 = {-1e4f, 4e5f};
  return s;
}

// Where nothing bends the beam (no gradient across the boundary, a flat
// boundary) the reflection leaves the sample exactly as it was, and a ray
// grazing the boundary keeps a finite P.
TEST(ReflectionCurvature, NoJumpWithoutGradientOrCurvatureAndFiniteAtGrazing) {
  const Reflection surface{ReflectionSite::surface, {0.0f, 0.0f, -1.0f}, {0.0f, 6e-4f, -2e-4f},
                           0.0f, 0.3f};
  // A gradient along the surface has no component across it.
  for (const Vec3& gradient : {Vec3{0.0f, 0.0f, 0.0f}, Vec3{0.02f, -0.01f, 0.0f}}) {
    RayState s = reflected_sample();
    const RayState before = s;
    bend_beam_at_reflection(s, surface, gradient);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
  }
  RayState s = reflected_sample();
  const Reflection grazing{ReflectionSite::seabed, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f / 1500.0f, 1e-30f},
                           1e-6f, 0.0f};
  bend_beam_at_reflection(s, grazing, {0.0f, 0.0f, 0.1f});
  for (float v : {s.p1[0], s.p1[1], s.p2[0], s.p2[1]}) EXPECT_TRUE(std::isfinite(v)) << v;
  EXPECT_NE(s.p1[0], reflected_sample().p1[0]);
}

}  // namespace
}  // namespace velm
