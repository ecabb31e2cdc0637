#include "bty/bathymetry_surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <string>

#include "core/fatal_error.h"
#include "support/seabed_grids.h"
#include "support/test_support.h"

namespace velm {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using test_support::kPoints;
using test_support::kXs;
using test_support::kYs;
using test_support::Point;
using test_support::sampled;

float depth_of(const BathymetrySurface& s, float x, float y) {
  return depth_at(s, x, y, locate_bty_cell(s, x, y));
}

std::array<float, 3> normal_of(const BathymetrySurface& s, float x, float y) {
  return normal_at(s, x, y, locate_bty_cell(s, x, y));
}

TEST(BathymetrySurface, FlatGridHasItsDepthAndAVerticalNormalEverywhere) {
  const BathymetrySurface s =
      build_bathymetry_surface(sampled(kXs, kYs, [](float, float) { return 250.0f; }));
  for (const Point& pt : kPoints) {
    SCOPED_TRACE(pt.name);
    EXPECT_EQ(depth_of(s, pt.x, pt.y), 250.0f);
    const auto n = normal_of(s, pt.x, pt.y);
    EXPECT_EQ(n[0], 0.0f);
    EXPECT_EQ(n[1], 0.0f);
    EXPECT_EQ(n[2], 1.0f);
  }
}

// A plane D = a + b x + g y is reproduced exactly by bilinear interpolation,
// with the normal -grad(z - D) normalised: (-b, -g, 1) / sqrt(1 + b^2 + g^2).
// Outside the grid the position is clamped to the nearest edge (constant
// continuation), so along an axis on which the point is outside the depth no
// longer changes and the normal has no slope: a ray reflected there off the
// plane's slope would be sent into the level seabed beyond the edge.
TEST(BathymetrySurface, SlopingPlaneDepthAndNormal) {
  struct Plane {
    const char* name;
    float a, b, g;
  };
  constexpr Plane kPlanes[] = {{"along_x", 100.0f, 0.25f, 0.0f},
                               {"along_y", 200.0f, 0.0f, -0.4f},
                               {"oblique", 150.0f, 0.1f, 0.3f}};
  for (const Plane& pl : kPlanes) {
    const BathymetrySurface s = build_bathymetry_surface(
        sampled(kXs, kYs, [&](float x, float y) { return pl.a + pl.b * x + pl.g * y; }));
    for (const Point& pt : kPoints) {
      SCOPED_TRACE(std::string(pl.name) + "/" + pt.name);
      const float xc = std::clamp(pt.x, 0.0f, 300.0f);
      const float yc = std::clamp(pt.y, 0.0f, 100.0f);
      EXPECT_NEAR(depth_of(s, pt.x, pt.y), pl.a + pl.b * xc + pl.g * yc, 1e-4f);
      const float b = xc == pt.x ? pl.b : 0.0f;
      const float g = yc == pt.y ? pl.g : 0.0f;
      const float len = std::sqrt(1.0f + b * b + g * g);
      const auto n = normal_of(s, pt.x, pt.y);
      EXPECT_NEAR(n[0], -b / len, 1e-6f);
      EXPECT_NEAR(n[1], -g / len, 1e-6f);
      EXPECT_NEAR(n[2], 1.0f / len, 1e-6f);
    }
  }
}

// A saddle D = 100 + k x y is bilinear in one cell, so the surface is exact:
// depth 100 + k x y, slopes (k y, k x). Distinguishes the corners (i, j + 1)
// and (i + 1, j), which a plane along one axis would not.
TEST(BathymetrySurface, SaddleCellIsInterpolatedBilinearly) {
  constexpr float k = 1e-3f;
  const BathymetrySurface s = build_bathymetry_surface(
      sampled({0.0f, 100.0f}, {0.0f, 50.0f}, [](float x, float y) { return 100.0f + k * x * y; }));
  const float x = 30.0f, y = 40.0f;
  EXPECT_NEAR(depth_of(s, x, y), 100.0f + k * x * y, 1e-4f);
  const float gx = k * y, gy = k * x;
  const float len = std::sqrt(gx * gx + gy * gy + 1.0f);
  const auto n = normal_of(s, x, y);
  EXPECT_NEAR(n[0], -gx / len, 1e-6f);
  EXPECT_NEAR(n[1], -gy / len, 1e-6f);
  EXPECT_NEAR(n[2], 1.0f / len, 1e-6f);
}

TEST(BathymetrySurface, MismatchedDepthCountIsFatalWithTheThreeLengths) {
  Bathymetry b;
  b.x_bty_m = {0, 1, 2};
  b.y_bty_m = {0, 1, 2, 3};
  b.z_bty_m.assign(11, 100.0f);
  EXPECT_EQ(test_support::fatal_message([&] { build_bathymetry_surface(b); }),
            "z_bty_m does not match grid dimensions: nx = 3, ny = 4, bty_len = 11: "
            "ShapeError/IncompatibleShape: incompatible shapes");
}

TEST(BathymetrySurface, WaterDensityAndBottomModelAreResolved) {
  Bathymetry b = sampled(kXs, kYs, [](float, float) { return 50.0f; });
  EXPECT_EQ(build_bathymetry_surface(b).water_density_g_cm3, 1.0f);  // absent: fresh water
  b.water_density_g_cm3 = 1.025f;
  EXPECT_EQ(build_bathymetry_surface(b).water_density_g_cm3, 1.025f);

  struct Case {
    const char* name;
    BottomBoundaryModel model;
    BottomModel expected;
  };
  const Case cases[] = {
      {"rigid", RigidBottom{}, {BottomKind::Rigid}},
      {"acoustic_without_attenuation",
       AcousticBottom{1600.0f, 1.8f, std::nullopt},
       {BottomKind::Acoustic, 1600.0f, 1.8f, 0.0f}},
      {"acoustic",
       AcousticBottom{1700.0f, 1.9f, 0.5f},
       {BottomKind::Acoustic, 1700.0f, 1.9f, 0.5f}},
      {"elastic_without_attenuation",
       ElasticBottom{3000.0f, 1200.0f, 2.2f, std::nullopt, std::nullopt},
       {BottomKind::Elastic, 3000.0f, 1200.0f, 2.2f, 0.0f, 0.0f}},
      {"elastic",
       ElasticBottom{3000.0f, 1200.0f, 2.2f, 0.1f, 0.3f},
       {BottomKind::Elastic, 3000.0f, 1200.0f, 2.2f, 0.1f, 0.3f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.bottom_model = c.model;
    const BottomModel m = build_bathymetry_surface(b).bottom;
    EXPECT_EQ(m.kind, c.expected.kind) << m;
    if (m.kind == BottomKind::Rigid) continue;  // no slot carries meaning
    EXPECT_EQ(m.f1, c.expected.f1) << m;
    EXPECT_EQ(m.f2, c.expected.f2) << m;
    EXPECT_EQ(m.f3, c.expected.f3) << m;
    if (m.kind == BottomKind::Acoustic) continue;
    EXPECT_EQ(m.f4, c.expected.f4) << m;
    EXPECT_EQ(m.f5, c.expected.f5) << m;
  }
}

// Bisection: the largest node at or below the coordinate, 0 below the grid,
// n - 2 at or beyond the last node (x nodes 0, 100, 200, 300).
TEST(BathymetryCellSearch, LocateAndWalkAgreeOnTheCell) {
  const BathymetrySurface s =
      build_bathymetry_surface(sampled(kXs, kYs, [](float, float) { return 10.0f; }));
  struct Case {
    const char* name;
    float x;
    std::uint64_t ix;
  };
  constexpr Case kCases[] = {{"below", -1.0f, 0},      {"first_node", 0.0f, 0},
                             {"inside", 150.0f, 1},    {"interior_node", 200.0f, 2},
                             {"last_node", 300.0f, 2}, {"beyond", 1e6f, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(locate_bty_cell(s, c.x, 75.0f).ix, c.ix);
    EXPECT_EQ(locate_bty_cell(s, c.x, 75.0f).iy, 1u);
    // Walking from either end reaches the same cell, except on an interior
    // node where both neighbouring cells give the same values.
    for (std::uint64_t start : {std::uint64_t{0}, std::uint64_t{2}}) {
      BathymetryCell cell{start, 0};
      update_bty_cell(s, c.x, 75.0f, cell);
      if (c.x == 200.0f) {
        EXPECT_EQ(cell.ix, start == 0 ? 1u : 2u) << cell;
      } else {
        EXPECT_EQ(cell.ix, c.ix) << cell;
      }
      EXPECT_EQ(cell.iy, 1u) << cell;
    }
  }
}

TEST(BathymetryCellSearch, NaNIsFatalInTheSearchAndIgnoredByTheWalk) {
  const BathymetrySurface s =
      build_bathymetry_surface(sampled(kXs, kYs, [](float, float) { return 10.0f; }));
  EXPECT_THROW(locate_bty_cell(s, kNaN, 1.0f), FatalError);
  EXPECT_THROW(locate_bty_cell(s, 1.0f, kNaN), FatalError);

  BathymetryCell cell{2, 1};
  update_bty_cell(s, kNaN, kNaN, cell);
  EXPECT_EQ(cell.ix, 2u);
  EXPECT_EQ(cell.iy, 1u);
  EXPECT_TRUE(std::isnan(depth_at(s, kNaN, 10.0f, cell)));
  EXPECT_TRUE(std::isnan(normal_at(s, kNaN, 10.0f, cell)[0]));
}

// An axis of one node builds and searches, but every lookup needs node i + 1.
TEST(BathymetrySurface, SingleNodeAxisStopsAtTheFirstLookup) {
  for (bool single_x : {true, false}) {
    SCOPED_TRACE(single_x ? "single x node" : "single y node");
    const NumberList one = {0.0f};
    const BathymetrySurface s =
        build_bathymetry_surface(single_x ? sampled(one, kYs, [](float, float) { return 10.0f; })
                                          : sampled(kXs, one, [](float, float) { return 10.0f; }));
    BathymetryCell cell = locate_bty_cell(s, 5.0f, 5.0f);
    update_bty_cell(s, 5.0f, 5.0f, cell);
    EXPECT_EQ(single_x ? cell.ix : cell.iy, 0u);
    for (int lookup = 0; lookup < 2; ++lookup) {
      try {
        if (lookup == 0)
          depth_at(s, 5.0f, 5.0f, cell);
        else
          normal_at(s, 5.0f, 5.0f, cell);
        FAIL() << "expected FatalError";
      } catch (const FatalError& e) {
        EXPECT_NE(std::string(e.what()).find("index out of range"), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace velm
