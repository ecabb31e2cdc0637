#include "rays/seabed_hint.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "support/seabed_grids.h"

namespace velm {
namespace {

using test_support::kPoints;
using test_support::kXs;
using test_support::kYs;
using test_support::Point;
using test_support::sampled;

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

}  // namespace
}  // namespace velm
