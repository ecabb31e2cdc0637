#include "rays/boundary_reflection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "rays/ray_frame.h"
#include "support/test_support.h"

namespace velm {
namespace {

constexpr float kC = 1500.0f;

// Seabed D = depth0 + slope_x x + slope_y y on a 1 km square.
BathymetrySurface plane_seabed(float depth0, float slope_x = 0.0f, float slope_y = 0.0f) {
  Bathymetry b;
  b.x_bty_m = {-500.0f, 0.0f, 500.0f};
  b.y_bty_m = {-500.0f, 0.0f, 500.0f};
  for (float x : b.x_bty_m)
    for (float y : b.y_bty_m) b.z_bty_m.push_back(depth0 + slope_x * x + slope_y * y);
  return build_bathymetry_surface(b);
}

Vec3 unit(Vec3 v) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / len, v[1] / len, v[2] / len};
}

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A sample at `position` heading along `direction` at speed kC, with a
// non-trivial P and Q so that the frame carry is visible.
RayState sample(const Vec3& position, const Vec3& direction, float frame_angle = 0.0f) {
  RayState s;
  s.position = position;
  const Vec3 t = unit(direction);
  s.slowness = {t[0] / kC, t[1] / kC, t[2] / kC};
  s.c = kC;
  s.frame_angle = frame_angle;
  s.travel_time = 0.25f;
  s.p1 = {1.5f, 0.3f};
  s.p2 = {-0.2f, 0.8f};
  s.q1 = {40.0f, -3.0f};
  s.q2 = {5.0f, 60.0f};
  s.boundary_tag = BoundaryTag::seabed;  // stale, must be cleared
  return s;
}

RayState reflect(const RayState& s, const BathymetrySurface& bty) {
  RayTrace trace = {RayState{}, s};
  SeabedHint cell{locate_bty_cell(bty, s.position[0], s.position[1])};
  handle_boundaries(trace, bty, cell);
  return trace.back();
}

// Q, travel time and c ride through a reflection unchanged; P only changes by
// the rounding of an orthogonal frame change B B^T = I; det Q is recorded.
void expect_paraxial_carried(const RayState& before, const RayState& after) {
  EXPECT_EQ(after.q1, before.q1);
  EXPECT_EQ(after.q2, before.q2);
  EXPECT_EQ(after.travel_time, before.travel_time);
  EXPECT_EQ(after.c, before.c);
  EXPECT_EQ(after.amplitude, before.amplitude);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(after.p1[i], before.p1[i], 1e-5f) << after;
    EXPECT_NEAR(after.p2[i], before.p2[i], 1e-5f) << after;
  }
  EXPECT_FLOAT_EQ(after.det_q, before.q1[0] * before.q2[1] - before.q2[0] * before.q1[1]);
}

// The 45-degree example: rising along +y, a step ends at z = -0.5. The
// straight continuation met z = 0 half a metre back in y.
TEST(SurfaceReflection, RisingRayIsMovedBackAndMirrored) {
  const BathymetrySurface bty = plane_seabed(100.0f);
  const RayState before = sample({10.0f, 200.0f, -0.5f}, {0.0f, 1.0f, -1.0f});
  const RayState after = reflect(before, bty);
  const float s = before.slowness[1];
  EXPECT_EQ(after.position[0], 10.0f);
  EXPECT_FLOAT_EQ(after.position[1], 199.5f);
  EXPECT_EQ(after.position[2], kSurfaceRestartDepth_m);
  EXPECT_EQ(after.slowness[0], 0.0f);
  EXPECT_EQ(after.slowness[1], s);
  EXPECT_EQ(after.slowness[2], s);  // p_z = -s negated
  EXPECT_EQ(after.surface_hits, 1u);
  EXPECT_EQ(after.bottom_hits, 0u);
  EXPECT_EQ(after.boundary_phase, kPi);
  EXPECT_EQ(after.boundary_tag, BoundaryTag::none);
  // In this vertical plane e1 = (0, -1, -1)/sqrt 2 and v = u x t =
  // (0, 1, 1)/sqrt 2 are opposite: the angle grows by 2 acos(-1) = 2 pi
  // (acos near -1 turns a rounding of e1 . v into about 1e-3 rad).
  EXPECT_NEAR(after.frame_angle, kTwoPi, 2e-3f);
  expect_paraxial_carried(before, after);
}

TEST(SurfaceReflection, OnlyARisingRayAtOrAboveTheSurfaceReflects) {
  const BathymetrySurface bty = plane_seabed(100.0f);
  struct Case {
    const char* name;
    Vec3 position, direction;
    bool reflects;
  };
  const Case cases[] = {
      {"at_surface_rising", {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, -0.2f}, true},
      {"at_surface_level", {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, false},
      {"above_surface_descending", {0.0f, 0.0f, -0.1f}, {0.0f, 1.0f, 0.2f}, false},
      {"below_surface_rising", {0.0f, 0.0f, 0.1f}, {0.0f, 1.0f, -0.2f}, false},
      {"nan_depth",
       {0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()},
       {0.0f, 1.0f, -0.2f},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RayState before = sample(c.position, c.direction);
    const RayState after = reflect(before, bty);
    EXPECT_EQ(after.surface_hits, c.reflects ? 1u : 0u);
    EXPECT_EQ(after.boundary_tag, BoundaryTag::none);
    EXPECT_EQ(after.slowness[2], c.reflects ? -before.slowness[2] : before.slowness[2]);
    if (c.reflects) {
      EXPECT_EQ(after.position[2], kSurfaceRestartDepth_m);
    }
  }
}

// Seabed reflections on flat and sloping planes: the point returns along the
// incident line to the seabed plane and the slowness obeys the mirror law
// about the plane's normal (-grad(z - D) normalised).
TEST(SeabedReflection, MirrorLawAboutTheLocalNormal) {
  struct Case {
    const char* name;
    float slope_x, slope_y;
    Vec3 position, direction;
  };
  const Case cases[] = {
      {"flat_along_y", 0.0f, 0.0f, {20.0f, -30.0f, 100.7f}, {0.0f, 1.0f, 1.0f}},
      {"flat_oblique", 0.0f, 0.0f, {20.0f, -30.0f, 100.2f}, {0.6f, -0.3f, 0.4f}},
      {"upslope", 0.2f, 0.0f, {50.0f, 10.0f, 110.5f}, {1.0f, 0.0f, 0.3f}},
      {"downslope_oblique", 0.1f, -0.15f, {-40.0f, 60.0f, 87.0f}, {-0.5f, 0.7f, 0.6f}},
      {"on_the_seabed", 0.0f, 0.0f, {0.0f, 0.0f, 100.0f}, {0.0f, 1.0f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BathymetrySurface bty = plane_seabed(100.0f, c.slope_x, c.slope_y);
    const RayState before = sample(c.position, c.direction);
    const RayState after = reflect(before, bty);
    const Vec3 n = unit({-c.slope_x, -c.slope_y, 1.0f});
    const Vec3& p = before.slowness;
    const Vec3& q = after.slowness;

    EXPECT_EQ(after.boundary_tag, BoundaryTag::seabed) << after;
    EXPECT_EQ(after.bottom_hits, 1u);
    EXPECT_EQ(after.surface_hits, 0u);
    EXPECT_EQ(after.boundary_phase, 0.0f);
    EXPECT_EQ(after.incident_slowness, p);
    EXPECT_EQ(after.boundary_c, kC);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(after.boundary_normal[i], n[i], 1e-6f);

    // Mirror law: normal component reversed, tangential part kept, |p| kept.
    const float pn = dot(p, n);
    EXPECT_NEAR(dot(q, n), -pn, 1e-9f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(q[i] - dot(q, n) * n[i], p[i] - pn * n[i], 1e-9f);

    // On the seabed plane, reached back along the incident line.
    const Vec3& x = after.position;
    const float depth = 100.0f + c.slope_x * x[0] + c.slope_y * x[1];
    EXPECT_NEAR(x[2], depth, 1e-4f) << after;
    const Vec3 moved = {x[0] - c.position[0], x[1] - c.position[1], x[2] - c.position[2]};
    const Vec3 t = unit(c.direction);
    const float along = dot(moved, t);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(moved[i], along * t[i], 1e-4f);
    EXPECT_LE(along, 0.0f);

    expect_paraxial_carried(before, after);
  }
}

// For a ray in the vertical y-z plane over a flat seabed, e1 at zero angle is
// (0, 1, -1)/sqrt 2 = v = u x t, so acos(e1 . v) is the frame angle itself
// (for angles in [0, pi]) and the reflection triples it.
TEST(SeabedReflection, FrameAngleGrowsByTwiceTheAngleToThePlaneOfIncidence) {
  const BathymetrySurface bty = plane_seabed(100.0f);
  for (float theta : {0.0f, 0.3f, 1.2f}) {
    SCOPED_TRACE(theta);
    const RayState after = reflect(sample({0.0f, 0.0f, 100.5f}, {0.0f, 1.0f, 1.0f}, theta), bty);
    EXPECT_NEAR(after.frame_angle, 3.0f * theta, 2e-3f);
  }
}

TEST(SeabedReflection, NoInteractionAboveTheSeabedOrWhenLeavingIt) {
  const BathymetrySurface bty = plane_seabed(100.0f, 0.2f, 0.0f);
  struct Case {
    const char* name;
    Vec3 position, direction;
  };
  const Case cases[] = {
      {"above_descending", {0.0f, 0.0f, 99.0f}, {0.0f, 1.0f, 1.0f}},
      // Below the seabed but p . n <= 0: the slope normal is (-0.2, 0, 1)/|.|.
      {"below_rising", {0.0f, 0.0f, 101.0f}, {0.0f, 1.0f, -0.1f}},
      {"below_moving_upslope_parallel", {0.0f, 0.0f, 101.0f}, {1.0f, 0.0f, 0.2f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RayState before = sample(c.position, c.direction);
    const RayState after = reflect(before, bty);
    EXPECT_EQ(after.boundary_tag, BoundaryTag::none);
    EXPECT_EQ(after.bottom_hits, 0u);
    EXPECT_EQ(after.position, before.position);
    EXPECT_EQ(after.slowness, before.slowness);
    EXPECT_EQ(after.frame_angle, before.frame_angle);
    EXPECT_EQ(after.p1, before.p1);
    EXPECT_EQ(after.det_q, before.det_q);
  }
}

// Normal incidence leaves the plane of incidence undefined (n x t = 0). The
// frame's e2 is taken as its normal, so B = I: the reflection reverses the ray
// and keeps frame angle and P exactly, with nothing non-finite.
TEST(NormalIncidence, FrameAndPAreKeptExactly) {
  const BathymetrySurface flat = plane_seabed(100.0f);
  struct Case {
    const char* name;
    Vec3 position, direction;
    bool at_surface;
  };
  const Case cases[] = {
      {"onto_flat_seabed", {3.0f, 4.0f, 100.25f}, {0.0f, 0.0f, 1.0f}, false},
      {"onto_surface", {3.0f, 4.0f, -0.25f}, {0.0f, 0.0f, -1.0f}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RayState before = sample(c.position, c.direction, 0.4f);
    const RayState after = reflect(before, flat);
    EXPECT_EQ(after.slowness[2], -before.slowness[2]);
    EXPECT_EQ(after.position[0], 3.0f);
    EXPECT_EQ(after.position[1], 4.0f);
    EXPECT_FLOAT_EQ(after.position[2], c.at_surface ? kSurfaceRestartDepth_m : 100.0f);
    EXPECT_EQ(after.frame_angle, 0.4f);
    EXPECT_EQ(after.p1, before.p1);
    EXPECT_EQ(after.p2, before.p2);
    EXPECT_EQ(after.surface_hits + after.bottom_hits, 1u);
  }
}

// Along the normal of a sloping seabed t and n agree only up to rounding, so
// u is tiny but not zero; normalised, it still gives an orthogonal B.
TEST(NormalIncidence, NearNormalOnASlopeKeepsP) {
  const float slope = 0.3f;
  const BathymetrySurface bty = plane_seabed(100.0f, slope, 0.0f);
  const Vec3 n = unit({-slope, 0.0f, 1.0f});
  const RayState before = sample({0.0f, 0.0f, 100.5f}, n, 0.7f);
  const RayState after = reflect(before, bty);
  EXPECT_EQ(after.bottom_hits, 1u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(after.slowness[i], -before.slowness[i], 1e-9f);
  EXPECT_TRUE(std::isfinite(after.frame_angle));
  expect_paraxial_carried(before, after);
}

// Below the surface a sample reflects exactly when it lies at or below the
// seabed under it and moves into it, also a float step either side of the
// seabed and of the floors (the patch's, and its floor along x at the
// sample's x) below which the depth lookup is skipped; every other sample
// keeps its bits.
TEST(SeabedReflection, HappensExactlyAtOrBelowTheSeabed) {
  const std::pair<const char*, BathymetrySurface> kSurfaces[] = {
      {"level", plane_seabed(4321.123f)}, {"sloping", plane_seabed(300.0f, 0.05f, -0.02f)}};
  const Vec3 kDirections[] = {{0.0f, 0.6f, 0.8f}, {0.3f, 0.0f, -0.95f}, {0.96f, 0.28f, 0.0f}};
  for (const auto& [name, bty] : kSurfaces) {
    SCOPED_TRACE(name);
    for (const float x : {-620.0f, 13.7f, 250.0f}) {
      const float y = 0.5f * x - 11.0f;
      BathymetryCell cell = locate_bty_cell(bty, x, y);
      const float depth = depth_at(bty, x, y, cell);
      SeabedHint hint{cell};
      const SeabedPatch& patch = seabed_patch_under(bty, x, y, hint);
      const float floor = hint.floors.depth;
      const float floor_at_x = static_cast<float>(seabed_floor_at(patch, hint.floors, x));
      for (const float z0 : {depth, floor, floor_at_x}) {
        if (!std::isfinite(z0)) continue;  // no floor along x outside the span
        float z = z0;
        for (int k = 0; k < 4; ++k) z = std::nextafter(z, 0.0f);
        for (int k = 0; k < 9; ++k, z = std::nextafter(z, 1e30f)) {
          for (const Vec3& dir : kDirections) {
            SCOPED_TRACE(testing::Message() << "at " << x << ", " << y << ", " << z);
            const RayState before = sample({x, y, z}, dir);
            RayTrace trace = {before};
            handle_boundaries(trace, bty, hint);
            const Vec3 n = normal_at(bty, x, y, cell);
            const bool into = dot(n, before.slowness) > 0.0f;
            EXPECT_EQ(trace.back().boundary_tag, z >= depth && into ? BoundaryTag::seabed : BoundaryTag::none);
            if (trace.back().boundary_tag == BoundaryTag::none) {
              RayState kept = before;
              kept.boundary_tag = BoundaryTag::none;
              EXPECT_EQ(std::memcmp(&kept, &trace.back(), sizeof kept), 0);
            }
          }
        }
      }
    }
  }
}

// A sample in open water returns with its tag reset and nothing else done;
// it must leave the sample and the hint exactly as the full handling does:
// on and a few floats around the patch's node lines, the surface, its depth
// floor, its floor along x and the seabed, rising and sinking, on level,
// sloping and twisted patches, with NaN and infinite coordinates, with a
// patch whose cell the hint has left and an axis whose cell does not keep
// its span.
TEST(HandleBoundaries, OpenWaterReturnIsTheFullHandlingBitForBit) {
  Bathymetry unkept;
  unkept.x_bty_m = {-500.0f, 500.0f, 500.0f};
  unkept.y_bty_m = {-500.0f, 0.0f, 500.0f};
  unkept.z_bty_m.assign(9, 200.0f);
  Bathymetry twisted = unkept;
  twisted.x_bty_m = {-500.0f, 0.0f, 500.0f};
  twisted.z_bty_m = {310.0f, 290.0f, 300.0f, 280.0f, 300.0f, 330.0f, 300.0f, 305.0f, 270.0f};
  const std::pair<const char*, BathymetrySurface> kSurfaces[] = {
      {"level", plane_seabed(4321.123f)},
      {"sloping", plane_seabed(300.0f, 0.05f, -0.02f)},
      {"twisted", build_bathymetry_surface(twisted)},
      {"unkept_x", build_bathymetry_surface(unkept)}};
  const Vec3 kDirections[] = {{0.0f, 0.6f, 0.8f}, {0.3f, 0.0f, -0.95f}, {0.96f, 0.28f, 0.0f}};
  for (const auto& [name, bty] : kSurfaces) {
    SCOPED_TRACE(name);
    const Vec3 mid = {130.0f, -170.0f, 100.0f};
    SeabedHint built{locate_bty_cell(bty, mid[0], mid[1])};
    const SeabedPatch& patch = seabed_patch_under(bty, mid[0], mid[1], built);
    SeabedHint stale = built;
    stale.cell.iy ^= 1;
    std::size_t open = 0;
    for (int a = 0; a < 3; ++a) {
      std::vector<float> faces;
      if (a == 0) faces = {patch.x0, patch.x1};
      if (a == 1) faces = {patch.y0, patch.y1};
      if (a == 2) {
        faces = {0.0f, built.floors.depth,
                 static_cast<float>(seabed_floor_at(patch, built.floors, mid[0])),
                 seabed_point(patch, mid[0], mid[1]).depth};
      }
      for (float v : test_support::probe_values(mid[a], faces)) {
        Vec3 position = mid;
        position[a] = v;
        for (const Vec3& dir : kDirections) {
          for (const Vec3& heading : {dir, Vec3{dir[0], dir[1], -dir[2]}}) {
            for (const SeabedHint* hint : {&built, &stale}) {
              SCOPED_TRACE(testing::Message()
                           << "axis " << a << " at " << v << " heading " << heading[2]
                           << (hint == &stale ? ", stale patch" : ""));
              const RayState before = sample(position, heading);
              RayTrace quick = {before}, full = {before};
              SeabedHint quick_hint = *hint, full_hint = *hint;
              const bool skips = in_open_water(quick_hint, before.position);
              handle_boundaries(quick, bty, quick_hint);
              boundary_detail::reflect_at_boundaries(full, bty, full_hint);
              ASSERT_EQ(std::memcmp(&quick.back(), &full.back(), sizeof(RayState)), 0);
              ASSERT_EQ(quick_hint.cell, full_hint.cell);
              ASSERT_FALSE(skips && hint == &stale);
              open += skips ? 1 : 0;
            }
          }
        }
      }
    }
    if (std::string(name) == "unkept_x") {
      EXPECT_EQ(open, 0u);
    } else {
      EXPECT_GT(open, 0u);
    }
  }
}

TEST(HandleBoundaries, EmptyTraceIsFatal) {
  const BathymetrySurface bty = plane_seabed(100.0f);
  RayTrace trace;
  SeabedHint cell;
  EXPECT_THROW(handle_boundaries(trace, bty, cell), FatalError);
}

TEST(HandleBoundaries, SingleNodeBathymetryAxisIsFatal) {
  Bathymetry b;
  b.x_bty_m = {0.0f};
  b.y_bty_m = {0.0f, 100.0f};
  b.z_bty_m = {50.0f, 50.0f};
  const BathymetrySurface bty = build_bathymetry_surface(b);
  RayTrace trace = {sample({1.0f, 1.0f, 10.0f}, {0.0f, 1.0f, 0.0f})};
  SeabedHint cell{locate_bty_cell(bty, 1.0f, 1.0f)};
  EXPECT_THROW(handle_boundaries(trace, bty, cell), FatalError);
}

}  // namespace
}  // namespace velm
