#include "rays/seabed_hint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "support/seabed_grids.h"

namespace velm {
namespace {

using test_support::kPoints;
using test_support::kXs;
using test_support::kYs;
using test_support::Point;
using test_support::sampled;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The per-ray lookup must answer exactly as a walked hint with depth_at and
// normal_at would, and move the hint as update_bty_cell would: for new
// points, repeated points, points on nodes (where the walk's history picks
// the cell), points beyond the grid, after the hint was moved elsewhere and
// back, on a sloping saddle and on an axis whose nodes are out of order.
TEST(SeabedLookup, RepeatsTheWalkedDepthAndNormalBitForBit) {
  const auto saddle = [](float x, float y) { return 50.0f + 0.1f * x - 0.2f * y + 1e-3f * x * y; };
  const std::array<std::pair<const char*, BathymetrySurface>, 2> surfaces = {{
      {"increasing", build_bathymetry_surface(sampled(kXs, kYs, saddle))},
      {"out_of_order",
       build_bathymetry_surface(sampled({0.0f, 200.0f, 100.0f, 300.0f}, kYs, saddle))},
  }};
  for (const auto& [name, s] : surfaces) {
    SCOPED_TRACE(name);
    SeabedHint hint{locate_bty_cell(s, 0.0f, 0.0f)};
    BathymetryCell walked = hint.cell;
    const auto look_up = [&](float x, float y) {
      SCOPED_TRACE(testing::Message() << "at " << x << ", " << y << " from " << walked);
      update_bty_cell(s, x, y, walked);
      const SeabedPoint got = seabed_under(s, x, y, hint);
      EXPECT_EQ(hint.cell.ix, walked.ix);
      EXPECT_EQ(hint.cell.iy, walked.iy);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got.depth),
                std::bit_cast<std::uint32_t>(depth_at(s, x, y, walked)));
      const std::array<float, 3> n = normal_at(s, x, y, walked);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got.normal[k]), std::bit_cast<std::uint32_t>(n[k]));
      }
    };
    for (const Point& a : kPoints) {
      for (const Point& b : kPoints) {
        look_up(a.x, a.y);
        look_up(a.x, a.y);
        // The hint walked elsewhere between two lookups of one point.
        update_bty_cell(s, b.x, b.y, walked);
        update_bty_cell(s, b.x, b.y, hint.cell);
        look_up(a.x, a.y);
        look_up(b.x, b.y);
        look_up(200.0f, 50.0f);
        look_up(200.0f, 50.0f);
        // The hint's own walk, which skips the walk inside its patch's span.
        update_bty_cell(s, b.x, b.y, walked);
        update_bty_cell(s, b.x, b.y, hint);
        EXPECT_EQ(hint.cell.ix, walked.ix);
        EXPECT_EQ(hint.cell.iy, walked.iy);
        look_up(b.x, b.y);
      }
    }
  }
}

// The patch's depth floor, and its floor along x at each x of its span, lie
// at or below every depth its lookups give, its normal floor at or below
// every n_z, also where weights and products underflow and for mixed signs
// or steep slopes, and close enough below to be of use; a non-finite corner
// gives none.
TEST(SeabedFloors, BoundEveryDepthAndNormalOfThePatch) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float d00, d01, d10, d11;
  };
  constexpr Case kCases[] = {
      {"level", 100.0f, 100.0f, 100.0f, 100.0f},
      {"level_awkward", 4321.123f, 4321.123f, 4321.123f, 4321.123f},
      {"saddle", 50.0f, 71.3f, 29.9f, 50.0f},
      {"mixed_signs", -3.7f, 1200.0f, 0.0f, -0.0f},
      {"tiny", 3e-39f, 1e-38f, 7e-45f, 2e-38f},
      {"huge", 3e38f, 1e38f, 2.5e38f, 3.4e38f},
      {"wedge", 1700.0f, 1700.0f, 0.0f, 0.0f},
      {"steep_twisted", -2e30f, 5e36f, 7e37f, -1e35f},
  };
  // Fractions that round awkwardly, the clamped ends, just inside them, and
  // values whose weight products underflow.
  const float kFractions[] = {-2.0f,       0.0f, 1e-30f, 1e-20f, 0.1f,
                              1.0f / 3.0f, 0.5f, 0.7f,   0.9f,   std::nextafter(1.0f, 0.0f),
                              1.0f,        3.0f};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const BathymetrySurface surface =
        build_bathymetry_surface(sampled({0.0f, 300.0f}, {0.0f, 70.0f}, [&](float x, float y) {
          return x == 0.0f ? (y == 0.0f ? c.d00 : c.d01) : (y == 0.0f ? c.d10 : c.d11);
        }));
    const SeabedPatch p = seabed_patch(surface, {0, 0});
    const SeabedFloors f = seabed_floors(p);
    const float m = std::min({c.d00, c.d01, c.d10, c.d11});
    const float a =
        std::max({std::fabs(c.d00), std::fabs(c.d01), std::fabs(c.d10), std::fabs(c.d11)});
    EXPECT_LT(f.depth, m);
    EXPECT_GE(f.depth, m - (1e-4f * a + 1e-29f));
    std::uint32_t state = 12345u;
    const auto fraction = [&] {
      state = state * 1664525u + 1013904223u;
      return static_cast<float>(state >> 8) * 0x1p-24f;
    };
    const auto check = [&](float tx, float ty) {
      const float x = tx * 300.0f;
      const SeabedPoint point = seabed_point(p, x, ty * 70.0f);
      EXPECT_GE(point.depth, f.depth) << "at fractions " << tx << ", " << ty;
      const double floor_at_x = seabed_floor_at(p, f, x);
      EXPECT_GE(static_cast<double>(point.depth), floor_at_x)
          << "at fractions " << tx << ", " << ty;
      EXPECT_GE(static_cast<double>(point.normal[2]), f.normal_z)
          << "at fractions " << tx << ", " << ty;
      if (!(0.0f <= tx && tx <= 1.0f)) {
        EXPECT_EQ(floor_at_x, -std::numeric_limits<double>::infinity());
      } else if (c.d00 == c.d01 && c.d10 == c.d11) {
        // Varying along x alone, the floor follows the depth closely.
        EXPECT_GE(floor_at_x, point.depth - (1e-4 * a + 1e-29));
      }
    };
    for (float tx : kFractions)
      for (float ty : kFractions) check(tx, ty);
    for (int i = 0; i < 20000; ++i) check(fraction(), fraction());
  }
  for (float bad : {kInf, -kInf, kNaN}) {
    const BathymetrySurface surface = build_bathymetry_surface(sampled(
        {0.0f, 300.0f}, {0.0f, 70.0f}, [&](float x, float) { return x == 0.0f ? bad : 10.0f; }));
    const SeabedFloors f = seabed_floors(seabed_patch(surface, {0, 0}));
    EXPECT_EQ(f.depth, -kInf);
    EXPECT_EQ(seabed_floor_at(seabed_patch(surface, {0, 0}), f, 100.0f),
              -std::numeric_limits<double>::infinity());
    EXPECT_EQ(f.normal_z, 0.0);
  }
}

}  // namespace
}  // namespace velm
