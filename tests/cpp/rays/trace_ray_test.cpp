#include "rays/field_free_step.h"
#include "rays/trace_ray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "rays/bottom_loss.h"
#include "ray_test_environment.h"

namespace velm {
namespace {

using testing_env::Environment;
using testing_env::method_name;

constexpr IntegrationMethod kMethods[] = {IntegrationMethod::euler, IntegrationMethod::rk2};

double horizontal_range(const RayState& s, const std::array<float, 3>& src) {
  return std::hypot(double(s.position[0]) - src[0], double(s.position[1]) - src[1]);
}

double distance(const Vec3& a, const std::array<double, 3>& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

// Homogeneous water: rays are straight, the slowness is the launch one,
// travel time is distance / c, and with no curvature of c the paraxial
// system gives P = I, Q = c s I for the arc length s (point source, Q = 0 at
// s = 0). The ray stops at the first sample whose range reaches max_range.
TEST(TraceRay, StraightRaysInHomogeneousWater) {
  struct Case {
    const char* name;
    float azimuth, elevation;
  };
  constexpr Case kCases[] = {{"north_along_y", 0.0f, 0.0f},
                             {"east_along_x", kHalfPi, 0.0f},
                             {"downward", 0.0f, 0.1f},
                             {"oblique_upward", 2.0f, -0.05f}};
  constexpr float c = 1500.0f;
  const std::array<float, 3> src = {30.0f, -20.0f, 100.0f};
  for (IntegrationMethod method : kMethods) {
    const Environment env(testing_env::make_config(
        testing_env::depth_profile(testing_env::axis(0.0f, 5000.0f, 1000.0f),
                                   [](float) { return c; }),
        testing_env::flat_seabed(5000.0f), src, 10.0f, 100000, 1000.0f, method));
    for (const Case& k : kCases) {
      SCOPED_TRACE(std::string(method_name(method)) + "/" + k.name);
      const RayTrace trace = trace_ray(k.azimuth, k.elevation, env.config, env.ssp, env.bty);
      const Vec3 t = {std::cos(k.elevation) * std::sin(k.azimuth),
                      std::cos(k.elevation) * std::cos(k.azimuth), std::sin(k.elevation)};
      ASSERT_GE(trace.size(), 2u);
      for (const RayState& s : trace) {
        EXPECT_EQ(s.slowness, trace[0].slowness) << s;
        const double dist = distance(s.position, {src[0], src[1], src[2]});
        // On the launch line: displacement = dist * t.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.position[i] - src[i], dist * t[i], 1e-3) << s;
        EXPECT_NEAR(s.travel_time, dist / c, 1e-6) << s;
        EXPECT_EQ(s.p1, (std::array<float, 2>{1.0f, 0.0f})) << s;
        EXPECT_EQ(s.p2, (std::array<float, 2>{0.0f, 1.0f})) << s;
        EXPECT_NEAR(s.q1[0], c * dist, 1e-5 * c * dist) << s;
        EXPECT_NEAR(s.q2[1], c * dist, 1e-5 * c * dist) << s;
        EXPECT_EQ(s.q1[1], 0.0f);
        EXPECT_EQ(s.q2[0], 0.0f);
        EXPECT_FLOAT_EQ(s.c, c);  // trilinear weights sum to 1 up to rounding
        EXPECT_EQ(s.amplitude, 1.0f);
        EXPECT_EQ(s.surface_hits + s.bottom_hits, 0u);
      }
      EXPECT_GE(horizontal_range(trace.back(), src), 1000.0);
      EXPECT_LT(horizontal_range(trace[trace.size() - 2], src), 1000.0);
    }
  }
}

// c = c0 + g z: rays are circles of radius R = c_s / (g cos th0) about a
// centre at the depth where c would vanish (Snell: cos th / c is constant).
// Launched down at th0 from z_s, the ray turns at c = c_s / cos th0 and is
// back at the source depth after a horizontal loop of 2 R sin th0.
struct ArcErrors {
  double turning_depth, loop_range, radius;
};

ArcErrors circular_arc_errors(IntegrationMethod method, float step_m) {
  constexpr float c0 = 1450.0f, g = 0.05f, zs = 1000.0f, th0 = 0.2f;
  const Environment env(testing_env::make_config(
      testing_env::depth_profile(testing_env::axis(0.0f, 5000.0f, 250.0f),
                                 [](float z) { return c0 + g * z; }),
      testing_env::flat_seabed(5000.0f), {0.0f, 0.0f, zs}, step_m, 100000, 12500.0f, method));
  const RayTrace trace = trace_ray(0.0f, th0, env.config, env.ssp, env.bty);

  const double cs = double(c0) + double(g) * zs;
  const double radius = cs / (double(g) * std::cos(double(th0)));
  const double turning_depth = (cs / std::cos(double(th0)) - c0) / g;
  const double loop_range = 2.0 * radius * std::sin(double(th0));
  const std::array<double, 3> centre = {0.0, radius * std::sin(double(th0)), -double(c0) / g};

  ArcErrors e{0.0, 1e9, 0.0};
  double deepest = 0.0;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const RayState& s = trace[i];
    deepest = std::max(deepest, double(s.position[2]));
    e.radius = std::max(e.radius, std::fabs(distance(s.position, centre) - radius));
    if (i > 0 && trace[i - 1].position[2] > zs && s.position[2] <= zs) {
      const RayState& a = trace[i - 1];
      const double f = (a.position[2] - zs) / (double(a.position[2]) - s.position[2]);
      e.loop_range =
          std::fabs(a.position[1] + f * (double(s.position[1]) - a.position[1]) - loop_range);
    }
  }
  e.turning_depth = std::fabs(deepest - turning_depth);
  return e;
}

// R = 30.6 km, turning 610 m below the source, loop 12.16 km, step 50 m.
// Euler's error is first order in the step (metres here), the midpoint
// rule's second order (centimetres and below, float rounding included).
TEST(TraceRay, ConstantGradientGivesACircularArc) {
  const ArcErrors euler = circular_arc_errors(IntegrationMethod::euler, 50.0f);
  const ArcErrors rk2 = circular_arc_errors(IntegrationMethod::rk2, 50.0f);
  EXPECT_LT(rk2.turning_depth, 0.01);
  EXPECT_LT(rk2.loop_range, 0.1);
  EXPECT_LT(rk2.radius, 0.02);
  EXPECT_LT(euler.turning_depth, 10.0);
  EXPECT_LT(euler.loop_range, 100.0);
  EXPECT_LT(euler.radius, 20.0);
  // The midpoint rule is clearly the more accurate at the same step.
  EXPECT_LT(100.0 * rk2.turning_depth, euler.turning_depth);
  EXPECT_LT(100.0 * rk2.loop_range, euler.loop_range);
  EXPECT_LT(100.0 * rk2.radius, euler.radius);
}

// Horizontal refraction: sound speed rising with x and a seabed sloping
// across and along a ray launched at azimuth 0.3 rad bend the ray out of its
// vertical launch plane in 3-D. A vertical slice drops the components across
// the heading, so the ray is that of the slice: its samples stay in the
// plane to rounding, through every step and bounce.
TEST(TraceRay, VerticalSlicesKeepRaysInTheirLaunchPlane) {
  constexpr float kAzimuth = 0.3f;
  const std::array<float, 3> src = {0.0f, 0.0f, 50.0f};
  for (IntegrationMethod method : kMethods) {
    SCOPED_TRACE(method_name(method));
    SimulationConfig cfg = testing_env::make_config(
        testing_env::sampled_ssp(
            testing_env::axis(-3000.0f, 3000.0f, 300.0f),
            testing_env::axis(-1000.0f, 6000.0f, 500.0f), testing_env::axis(0.0f, 400.0f, 50.0f),
            [](float x, float y, float z) { return 1500.0f + 0.05f * x + 0.001f * y + 0.02f * z; }),
        testing_env::plane_seabed({-1e4f, 1e4f}, {-1e4f, 1e4f}, 150.0f, 0.02f, 0.005f), src, 10.0f,
        2000, 5000.0f, method);
    const auto largest_offset = [&](BeamGeometry geometry, std::uint32_t& bounces) {
      cfg.beam.geometry = geometry;
      const Environment env(cfg);
      const RayTrace trace = trace_ray(kAzimuth, 0.15f, env.config, env.ssp, env.bty);
      double largest = 0.0;
      for (const RayState& s : trace) {
        const double across =
            s.position[0] * std::cos(double(kAzimuth)) - s.position[1] * std::sin(double(kAzimuth));
        largest = std::max(largest, std::fabs(across) / std::max(1.0, horizontal_range(s, src)));
      }
      bounces = trace.back().bottom_hits;
      return largest;
    };
    std::uint32_t bounces = 0;
    EXPECT_GT(largest_offset(BeamGeometry::full_3d, bounces), 1e-3);
    EXPECT_LT(largest_offset(BeamGeometry::vertical_plane, bounces), 1e-6);
    EXPECT_GE(bounces, 2u);
  }
}

// In a depth-only profile Snell's law keeps cos(th) / c(z) constant along the
// ray, th the angle of the ray to the horizontal and c the local speed. A
// Munk profile sampled every 25 m; the ray turns above and below its axis.
TEST(TraceRay, SnellInvariantInADepthOnlyProfile) {
  const auto munk = [](float z) {
    const double eta = 2.0 * (z - 1300.0) / 1300.0;
    return float(1500.0 * (1.0 + 0.00737 * (eta - 1.0 + std::exp(-eta))));
  };
  for (IntegrationMethod method : kMethods) {
    SCOPED_TRACE(method_name(method));
    const Environment env(testing_env::make_config(
        testing_env::depth_profile(testing_env::axis(0.0f, 5000.0f, 25.0f), munk),
        testing_env::flat_seabed(5000.0f), {0.0f, 0.0f, 1000.0f}, 25.0f, 100000, 60000.0f, method));
    const float elevation = 0.15f;
    const RayTrace trace = trace_ray(0.7f, elevation, env.config, env.ssp, env.bty);
    GridCell cell = locate_cell(env.ssp, trace[0].position);
    const double invariant =
        std::cos(double(elevation)) / sound_speed_at(env.ssp, trace[0].position, cell);
    double worst = 0.0, zmin = 1e9, zmax = 0.0;
    for (const RayState& s : trace) {
      const Vec3& p = s.slowness;
      const double cos_th =
          std::hypot(double(p[0]), double(p[1])) /
          std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
      const double c = sound_speed_at(env.ssp, s.position, cell);
      worst = std::max(worst, std::fabs(cos_th / c / invariant - 1.0));
      zmin = std::min(zmin, double(s.position[2]));
      zmax = std::max(zmax, double(s.position[2]));
    }
    EXPECT_EQ(trace.back().surface_hits + trace.back().bottom_hits, 0u);
    EXPECT_LT(zmin, 1000.0);  // turned above the source...
    EXPECT_GT(zmax, 1600.0);  // ...and below the axis at 1300 m
    // The gradient is interpolated from node differences rather than being the
    // slope of the interpolated c, a model error of about 1e-4 at 100 m node
    // spacing and 6e-6 at 25 m, independent of the step; Euler adds a first
    // order drift of |p| c away from 1.
    EXPECT_LT(worst, method == IntegrationMethod::rk2 ? 2e-5 : 1e-3) << worst;
  }
}

// Image sources: in homogeneous water every reflection at a plane continues
// the ray as if from the mirror image of the previous (image) source, so
// c * travel_time equals the distance from the current image at every sample.
// This holds only if the steps end on the boundaries (travel time is not
// corrected for a move back), and the slowness after each bounce is the
// mirror of the one before.
TEST(TraceRay, ReflectionsFollowTheImageSources) {
  struct Case {
    const char* name;
    float slope_x;
    IntegrationMethod method;
  };
  constexpr Case kCases[] = {{"flat_euler", 0.0f, IntegrationMethod::euler},
                             {"flat_rk2", 0.0f, IntegrationMethod::rk2},
                             {"sloping_euler", 0.04f, IntegrationMethod::euler},
                             {"sloping_rk2", 0.04f, IntegrationMethod::rk2}};
  constexpr float c = 1500.0f, depth0 = 200.0f;
  const std::array<float, 3> src = {0.0f, 0.0f, 50.0f};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Environment env(testing_env::make_config(
        testing_env::depth_profile(testing_env::axis(0.0f, 5000.0f, 1000.0f),
                                   [](float) { return c; }),
        testing_env::plane_seabed(testing_env::axis(-5000.0f, 5000.0f, 100.0f), {-1e5f, 1e5f},
                                  depth0, k.slope_x),
        src, 10.0f, 100000, 3000.0f, k.method));
    const RayTrace trace = trace_ray(0.5f, 0.3f, env.config, env.ssp, env.bty);

    // Seabed plane through (0, 0, depth0) with normal n into the seabed.
    const double len = std::sqrt(1.0 + double(k.slope_x) * k.slope_x);
    const std::array<double, 3> n = {-k.slope_x / len, 0.0, 1.0 / len};
    std::array<double, 3> image = {src[0], src[1], src[2]};
    for (std::size_t i = 1; i < trace.size(); ++i) {
      const RayState& a = trace[i - 1];
      const RayState& s = trace[i];
      if (s.surface_hits > a.surface_hits) {
        image[2] = -image[2];
        const Vec3& p = a.slowness;
        EXPECT_EQ(s.slowness, (Vec3{p[0], p[1], -p[2]})) << s;
      } else if (s.bottom_hits > a.bottom_hits) {
        EXPECT_EQ(s.boundary_tag, BoundaryTag::seabed);
        EXPECT_EQ(s.incident_slowness, a.slowness);
        const double off = n[0] * image[0] + n[1] * image[1] + n[2] * (image[2] - depth0);
        for (int j = 0; j < 3; ++j) image[j] -= 2.0 * off * n[j];
        const Vec3& p = a.slowness;
        const double pn = n[0] * p[0] + n[1] * p[1] + n[2] * p[2];
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(s.slowness[j], p[j] - 2.0 * pn * n[j], 1e-9);
      } else {
        EXPECT_EQ(s.boundary_tag, BoundaryTag::none);
        EXPECT_EQ(s.slowness, a.slowness);  // no bounce, straight on
      }
      EXPECT_NEAR(c * double(s.travel_time), distance(s.position, image), 0.02) << i << " " << s;
    }
    EXPECT_GE(trace.back().surface_hits, 1u);
    EXPECT_GE(trace.back().bottom_hits, 2u);
    EXPECT_NEAR(trace.back().boundary_phase, trace.back().surface_hits * kPi, 1e-5);
  }
}

// Step control against node planes, exact: c = 1024 m/s makes c (1/c) = 1,
// so every step length and position is an integer. A step from inside a cell
// ends on the plane ahead (or takes the nominal 10 m); a step from a plane
// just reached keeps the hint in the lower cell, the plane ahead is then the
// one under the ray (closer than 1e-9) and the step is nominal, possibly
// passing the next plane.
TEST(TraceRay, StepsEndOnNodePlanesAndLines) {
  struct Case {
    const char* name;
    bool sound_speed_planes;  // else bathymetry node lines
    float azimuth;
    std::vector<float> expected;  // along-track coordinate of every sample
  };
  const Case cases[] = {
      {"sound_speed_planes_every_7m",
       true,
       0.0f,
       {0, 7, 17, 21, 31, 35, 45, 49, 59, 63, 73, 77, 87, 91, 101}},
      {"bathymetry_lines_every_13m",
       false,
       kHalfPi,
       {0, 10, 13, 23, 26, 36, 39, 49, 52, 62, 65, 75, 78, 88, 91, 101}},
  };
  constexpr float c = 1024.0f;
  for (IntegrationMethod method : kMethods) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(method_name(method)) + "/" + k.name);
      const NumberList wide = {-1e4f, 1e4f};
      const NumberList sevens = testing_env::axis(0.0f, 700.0f, 7.0f);
      const NumberList thirteens = testing_env::axis(0.0f, 1300.0f, 13.0f);
      const Environment env(testing_env::make_config(
          testing_env::sampled_ssp(wide, k.sound_speed_planes ? sevens : wide, {0.0f, 1000.0f},
                                   [](float, float, float) { return c; }),
          testing_env::plane_seabed(k.sound_speed_planes ? wide : thirteens, wide, 500.0f),
          {0.0f, 0.0f, 0.0f}, 10.0f, 1000, 100.0f, method));
      const RayTrace trace = trace_ray(k.azimuth, 0.0f, env.config, env.ssp, env.bty);
      const int axis = k.sound_speed_planes ? 1 : 0;
      ASSERT_EQ(trace.size(), k.expected.size());
      for (std::size_t i = 0; i < trace.size(); ++i) {
        EXPECT_EQ(trace[i].position[axis], k.expected[i]) << i;
      }
    }
  }
}

// A ray heading for a boundary takes a step that ends on it instead of
// overshooting: from 30 m depth at 45 degrees up, the surface is 30 sqrt 2 m
// away; with 50 m steps the first step ends there and reflects. The sound
// speed grid starts above the surface so that no node plane ends the step.
TEST(TraceRay, StepEndsAtTheSurface) {
  for (IntegrationMethod method : kMethods) {
    SCOPED_TRACE(method_name(method));
    const Environment env(testing_env::make_config(
        testing_env::depth_profile({-50.0f, 1000.0f}, [](float) { return 1500.0f; }),
        testing_env::flat_seabed(1000.0f), {0.0f, 0.0f, 30.0f}, 50.0f, 1, 1000.0f, method));
    const RayTrace trace = trace_ray(0.0f, -0.25f * kPi, env.config, env.ssp, env.bty);
    ASSERT_EQ(trace.size(), 2u);
    const RayState& s = trace[1];
    EXPECT_EQ(s.surface_hits, 1u);
    EXPECT_EQ(s.position[2], kSurfaceRestartDepth_m);
    EXPECT_NEAR(s.position[1], 30.0f, 1e-4f);
    EXPECT_NEAR(s.travel_time, 30.0f * std::sqrt(2.0f) / 1500.0f, 1e-7f);
  }
}

// A steep ray over a lossy seabed: |R| of a 1700 m/s sand at 70 degrees
// grazing is about 0.25, so after four bounces less than 0.005 of the launch
// amplitude is left and the ray stops on that bounce; over a rigid seabed the
// same ray runs to its range.
TEST(TraceRay, RaySpentByTheSeabedStopsOnTheBounce) {
  for (const bool rigid : {false, true}) {
    SCOPED_TRACE(rigid ? "rigid" : "sand");
    Bathymetry seabed = testing_env::flat_seabed(100.0f);
    if (!rigid) seabed.bottom_model = AcousticBottom{1700.0f, 1.5f, 0.5f};
    const Environment env(testing_env::make_config(
        testing_env::depth_profile({0.0f, 200.0f}, [](float) { return 1500.0f; }), seabed,
        {0.0f, 0.0f, 50.0f}, 25.0f, 100000, 2000.0f, IntegrationMethod::rk2));
    const RayTrace trace = trace_ray(0.0f, 70.0f * kDegToRad, env.config, env.ssp, env.bty);
    float remaining = 1.0f;
    float before_last = 1.0f;
    for (const RayState& s : trace) {
      if (s.boundary_tag != BoundaryTag::seabed) continue;
      before_last = remaining;
      remaining *= bounce_amplitude(env.bty, s);
    }
    if (rigid) {
      EXPECT_EQ(remaining, 1.0f);
      EXPECT_GE(std::hypot(trace.back().position[0], trace.back().position[1]), 2000.0f);
    } else {
      EXPECT_EQ(trace.back().boundary_tag, BoundaryTag::seabed);
      EXPECT_LT(remaining, kSpentRayAmplitude);
      EXPECT_GE(before_last, kSpentRayAmplitude);
    }
  }
}

// Step budgets count samples where every step is one nominal step: in
// water with a gradient (in uniform water several are taken as one).
float weak_gradient(float z) { return 1500.0f + 0.01f * z; }

// In uniform water a ray runs straight, so up to kMaxFieldFreeSpan nominal
// steps are taken as one, ending where the single steps would: on the range
// (the first nominal step at or past it) and after max_steps nominal steps.
TEST(TraceRay, UniformWaterTakesNominalStepsTogether) {
  struct Case {
    const char* name;
    std::uint64_t max_steps;
    float range;
    float last_y;
    std::size_t samples;
  };
  // 0, 10 (the launch loads no cell, so the first step is a single one),
  // then 160 m at a time.
  constexpr Case kCases[] = {{"to_the_range", 1000, 1000.0f, 1000.0f, 9},
                             {"range_between_nominal_steps", 1000, 995.0f, 1000.0f, 9},
                             {"to_the_step_budget", 37, 1000.0f, 370.0f, 5}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Environment env(testing_env::make_config(
        testing_env::depth_profile({0.0f, 1000.0f}, [](float) { return 1024.0f; }),
        testing_env::flat_seabed(1000.0f), {0.0f, 0.0f, 500.0f}, 10.0f, k.max_steps, k.range,
        IntegrationMethod::rk2));
    const RayTrace trace = trace_ray(0.0f, 0.0f, env.config, env.ssp, env.bty);
    EXPECT_EQ(trace.size(), k.samples);
    EXPECT_EQ(trace.back().position[1], k.last_y);
    EXPECT_EQ(trace.back().travel_time, k.last_y / 1024.0f);
    EXPECT_EQ(trace.back().q1[0], 1024.0f * k.last_y);
  }
}

// det Q(u) = det(Q + u c P) is quadratic along a straight step; a step cut
// at its extremum leaves at most one root, one caustic, per segment.
TEST(TraceRay, FieldFreeStepsEndWhereDetQTurns) {
  RayState s;
  s.q1 = {100.0f, 0.0f};
  s.q2 = {0.0f, 300.0f};
  s.p1 = {-0.5f, 0.0f};  // c P = -I at c = 2: det Q = (100 - u)(300 - u)
  s.p2 = {0.0f, -0.5f};
  EXPECT_EQ(before_det_q_extremum(s, 2.0f, 500.0f), 200.0f);
  EXPECT_EQ(before_det_q_extremum(s, 2.0f, 150.0f), 150.0f);
  s.p1 = {0.5f, 0.0f};  // diverging: det Q grows from u = 0 on
  s.p2 = {0.0f, 0.5f};
  EXPECT_EQ(before_det_q_extremum(s, 2.0f, 500.0f), 500.0f);
}

TEST(TraceRay, StepLimitBoundsTheSampleCount) {
  struct Case {
    std::uint64_t max_steps;
    std::size_t samples;
  };
  constexpr Case kCases[] = {{0, 1}, {1, 2}, {7, 8}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.max_steps);
    const Environment env(testing_env::make_config(
        testing_env::depth_profile({0.0f, 1000.0f}, weak_gradient),
        testing_env::flat_seabed(1000.0f), {0.0f, 0.0f, 100.0f}, 10.0f, k.max_steps, 1e6f,
        IntegrationMethod::rk2));
    EXPECT_EQ(trace_ray(0.0f, 0.0f, env.config, env.ssp, env.bty).size(), k.samples);
  }
}

// Launch state: P = I, Q = 0, amplitude 1, slowness (cos el sin az,
// cos el cos az, sin el) / c0 with c0 the speed at the source.
TEST(TraceRay, LaunchState) {
  const Environment env(testing_env::make_config(
      testing_env::depth_profile({0.0f, 1000.0f}, [](float z) { return 1500.0f + 0.1f * z; }),
      testing_env::flat_seabed(1000.0f), {5.0f, 6.0f, 100.0f}, 10.0f, 0, 100.0f,
      IntegrationMethod::euler));
  const float az = 0.4f, el = 0.3f;
  const RayState s = trace_ray(az, el, env.config, env.ssp, env.bty).at(0);
  const float c0 = s.c;
  EXPECT_NEAR(c0, 1510.0f, 1e-3f);
  EXPECT_EQ(s.position, (Vec3{5.0f, 6.0f, 100.0f}));
  EXPECT_FLOAT_EQ(s.slowness[0], std::cos(el) * std::sin(az) / c0);
  EXPECT_FLOAT_EQ(s.slowness[1], std::cos(el) * std::cos(az) / c0);
  EXPECT_FLOAT_EQ(s.slowness[2], std::sin(el) / c0);
  EXPECT_EQ(s.p1, (std::array<float, 2>{1.0f, 0.0f}));
  EXPECT_EQ(s.p2, (std::array<float, 2>{0.0f, 1.0f}));
  EXPECT_EQ(s.q1, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(s.q2, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(s.amplitude, 1.0f);
  EXPECT_EQ(s.travel_time, 0.0f);
  EXPECT_EQ(s.frame_angle, 0.0f);
  EXPECT_EQ(s.boundary_tag, BoundaryTag::none);
}

// ceil(range / step) + 2, bounded by max(max_steps, 2): a huge step limit
// reserves only what the range needs, and nothing overflows.
TEST(TraceRay, ReservationFollowsTheRangeAndStepBounds) {
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float range, step;
    std::uint64_t max_steps, expected;
  };
  constexpr Case kCases[] = {
      {"range_bound", 1000.0f, 10.0f, kHuge, 102},
      {"range_rounded_up", 1000.0f, 3.0f, kHuge, 336},
      {"step_bound", 1000.0f, 10.0f, 5, 5},
      {"at_least_two", 1000.0f, 10.0f, 0, 2},
      {"nan_range", kNaN, 10.0f, kHuge, 2},
      {"negative_range", -5.0f, 10.0f, kHuge, 2},
      {"saturating", 1e30f, 1e-3f, kHuge, kMaxReservedSamples},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(reserved_samples(k.range, k.step, k.max_steps), k.expected);
  }
  const Environment env(testing_env::make_config(
      testing_env::depth_profile({0.0f, 1000.0f}, weak_gradient),
      testing_env::flat_seabed(1000.0f), {0.0f, 0.0f, 100.0f}, 10.0f, kHuge, 100.0f,
      IntegrationMethod::euler));
  const RayTrace trace = trace_ray(0.0f, 0.0f, env.config, env.ssp, env.bty);
  EXPECT_EQ(trace.size(), 11u);
  EXPECT_LE(trace.capacity(), 12u);
}

// A buffer reused ray after ray holds exactly the samples a fresh trace
// would: a short ray after a long one leaves nothing of the long one behind,
// and the buffer keeps its storage.
TEST(TraceRay, ReusedBufferHoldsTheFreshTrace) {
  const Environment env(testing_env::make_config(
      testing_env::patchy_ssp(), testing_env::flat_seabed(900.0f), {-1500.0f, 0.0f, 150.0f},
      50.0f, 300, 3000.0f, IntegrationMethod::rk2));
  RayTrace buffer;
  const float elevations[] = {1.4f, 0.1f, -0.3f, 1.5707964f};
  for (float elevation : elevations) {
    SCOPED_TRACE(elevation);
    const RayTrace fresh = trace_ray(0.7f, elevation, env.config, env.ssp, env.bty);
    const RayState* storage = buffer.data();
    const std::size_t capacity = buffer.capacity();
    trace_ray(0.7f, elevation, env.config, env.ssp, env.bty, buffer);
    ASSERT_EQ(buffer.size(), fresh.size());
    EXPECT_EQ(std::memcmp(buffer.data(), fresh.data(), fresh.size() * sizeof(RayState)), 0);
    if (fresh.size() <= capacity) {
      EXPECT_EQ(buffer.data(), storage);
    }
  }
}

// A requested stop is read before the first step: the ray is abandoned with
// its launch sample only, while a flag not raised changes nothing.
TEST(TraceRay, RequestedStopAbandonsTheRay) {
  const Environment env(testing_env::make_config(
      testing_env::depth_profile({0.0f, 1000.0f}, weak_gradient),
      testing_env::flat_seabed(1000.0f), {0.0f, 0.0f, 100.0f}, 10.0f, 100000, 1e9f,
      IntegrationMethod::rk2));
  std::atomic<bool> raised{false};
  RayTrace trace;
  trace_ray(0.0f, 1.5f, env.config, env.ssp, env.bty, trace, StopRequest{&raised});
  EXPECT_EQ(trace.size(), 100001u);
  raised = true;
  trace_ray(0.0f, 1.5f, env.config, env.ssp, env.bty, trace, StopRequest{&raised});
  EXPECT_EQ(trace.size(), 1u);
}

TEST(TraceRay, FatalStops) {
  const auto config = [](std::array<float, 3> src, Bathymetry bty) {
    return testing_env::make_config(
        testing_env::depth_profile({0.0f, 1000.0f}, [](float) { return 1500.0f; }), std::move(bty),
        src, 10.0f, 10, 100.0f, IntegrationMethod::euler);
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Environment nan_source(config({0.0f, nan, 100.0f}, testing_env::flat_seabed(1000.0f)));
  EXPECT_THROW(trace_ray(0.0f, 0.0f, nan_source.config, nan_source.ssp, nan_source.bty),
               FatalError);
  const Environment single_node(
      config({0.0f, 0.0f, 100.0f}, testing_env::plane_seabed({0.0f}, {-1e5f, 1e5f}, 1000.0f)));
  EXPECT_THROW(trace_ray(0.0f, 0.0f, single_node.config, single_node.ssp, single_node.bty),
               FatalError);
}

// A ray launched straight down (p_h is only rounding) bounces between seabed
// and surface at normal incidence; its frame, P and Q stay finite and, its
// range not growing, it ends by the step limit.
TEST(TraceRay, VerticalRayStaysFinite) {
  for (IntegrationMethod method : kMethods) {
    SCOPED_TRACE(method_name(method));
    const Environment env(testing_env::make_config(
        testing_env::depth_profile(testing_env::axis(0.0f, 100.0f, 25.0f),
                                   [](float z) { return 1500.0f + 0.2f * z; }),
        testing_env::flat_seabed(100.0f), {0.0f, 0.0f, 50.0f}, 10.0f, 60, 100.0f, method));
    const RayTrace trace = trace_ray(0.0f, kHalfPi, env.config, env.ssp, env.bty);
    ASSERT_EQ(trace.size(), 61u);
    for (const RayState& s : trace) {
      for (float v : {s.position[0], s.position[1], s.position[2], s.slowness[0], s.slowness[1],
                      s.slowness[2], s.frame_angle, s.p1[0], s.p1[1], s.p2[0], s.p2[1], s.q1[0],
                      s.q1[1], s.q2[0], s.q2[1], s.det_q, s.travel_time}) {
        ASSERT_TRUE(std::isfinite(v)) << s;
      }
      EXPECT_GE(s.position[2], 0.0f);
      EXPECT_LE(s.position[2], 100.0f);
    }
    EXPECT_GE(trace.back().surface_hits, 1u);
    EXPECT_GE(trace.back().bottom_hits, 2u);
  }
}

}  // namespace
}  // namespace velm
