#include "rays/cell_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "core/step_reach.h"
#include "support/sampling_reference.h"
#include "support/test_support.h"

namespace velm {
namespace {

using test_support::as_array;
using test_support::fatal_message;
using test_support::hand_built;
using test_support::per_grid_reference;
using test_support::probe_values;
using test_support::uneven_random_ssp;
using test_support::Values;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A ray's cache must give every bit of the uncached interpolation, whether
// it is reloaded (a jump to another cell), hit (another point of the same
// cell) or skips the derivative sums (a cell whose derivatives are all zero),
// inside the grid, outside it and for a NaN coordinate. Fields: random
// speeds (no zero derivative), one speed everywhere (every cell uniform) and
// one speed but a single node (uniform cells beside non-uniform ones).
TEST(CachedSampling, RepeatsTheUncachedInterpolationBitForBit) {
  SoundSpeed constant = uneven_random_ssp();
  std::fill(constant.c_m_s.begin(), constant.c_m_s.end(), 1500.0f);
  SoundSpeed one_node = constant;
  one_node.c_m_s[2 * 4 * 6 + 2 * 6 + 3] = 1510.0f;
  const std::array<std::pair<const char*, SoundSpeed>, 3> fields = {
      {{"random", uneven_random_ssp()}, {"constant", constant}, {"one_node", one_node}}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> ux(-100.0f, 600.0f), uy(-100.0f, 250.0f),
      uz(-50.0f, 360.0f), unit(0.0f, 1.0f);
  for (const auto& [name, ssp] : fields) {
    SCOPED_TRACE(name);
    const SoundSpeedField field = build_sound_speed_field(ssp);
    GridCell hint = locate_cell(field, {0, 0, 0});
    CellCache cache;
    for (int n = 0; n < 2000; ++n) {
      Vec3 p = {ux(rng), uy(rng), uz(rng)};
      if (n % 97 == 0) p[n % 3] = kNaN;
      // Infinite coordinates, and points exactly on the cached cell's nodes,
      // where the cache's test of whether the walk keeps the cell decides.
      if (n % 89 == 0)
        p[n % 3] = n % 2 == 0 ? std::numeric_limits<float>::infinity()
                              : -std::numeric_limits<float>::infinity();
      if (n % 13 == 0) p[n % 3] = n % 2 == 0 ? cache.lower[n % 3] : cache.upper[n % 3];
      for (int again = 0; again < 3; ++again) {
        SCOPED_TRACE(testing::Message() << "point " << p[0] << ", " << p[1] << ", " << p[2]);
        GridCell expected_cell = hint;
        update_cell(field, p, expected_cell);
        const Values expected = per_grid_reference(field, p, expected_cell);
        GridCell walked = hint;
        // A kept hint is one the tracer samples from the cache as it stands.
        if (update_cell(field, p, walked, cache)) {
          EXPECT_TRUE(cache_holds(cache, walked));
        }
        EXPECT_EQ(walked, expected_cell);
        const Values got = as_array(sample_at(field, p, hint, cache));
        EXPECT_EQ(hint, expected_cell);
        for (std::size_t q = 0; q < kNodeValueCount; ++q) {
          if (std::isnan(expected[q])) {
            EXPECT_TRUE(std::isnan(got[q])) << q;
          } else {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(got[q]),
                      std::bit_cast<std::uint32_t>(expected[q]))
                << q;
          }
        }
        // Another point of the cell (or of its span beyond the grid).
        for (int a = 0; a < 3; ++a) {
          p[a] = cache.lower[a] + unit(rng) * (cache.upper[a] - cache.lower[a]);
        }
      }
    }
  }
}

class CellCacheStepLimit : public testing::Test {
 protected:
  const SoundSpeedField field = build_sound_speed_field(uneven_random_ssp());
};

struct StepLimitCase {
  const char* name;
  Vec3 point;
  Vec3 direction;
  GridCell cell;
  float h;
  float expected;
};

std::ostream& operator<<(std::ostream& os, const StepLimitCase& c) { return os << c.name; }

TEST_F(CellCacheStepLimit, StepStopsOnTheNearestNodePlaneAhead) {
  // Point (120, 10, 30) lies in cell (1, 1, 1): planes x 100 | 250,
  // y 0 | 75, z 20 | 40. Expected distances are (plane - v) / d.
  const float just_below_250 = std::nextafter(250.0f, 0.0f);
  const std::array<StepLimitCase, 9> cases = {{
      {"nearest_plane_wins", {120, 10, 30}, {0.6f, 0, 0.8f}, {1, 1, 1}, 100, 10.0f / 0.8f},
      {"planes_beyond_the_step", {120, 10, 30}, {0.6f, 0, 0.8f}, {1, 1, 1}, 5, 5},
      {"backward_uses_lower_plane", {120, 10, 30}, {-1, 0, 0}, {1, 1, 1}, 100, 20},
      {"y_plane_nearest", {120, 10, 30}, {0, 1, 0}, {1, 1, 1}, 100, 65},
      {"upward_uses_upper_depth", {120, 10, 30}, {0, 0, -1}, {1, 1, 1}, 100, 10},
      // |d| <= 1e-9 ignores the axis, even though (plane - v) / d = 15259 < h.
      {"axis_parallel_ignored", {just_below_250, 10, 30}, {1e-9f, 0, 0}, {1, 1, 1}, 1e5f, 1e5f},
      {"just_above_parallel_limits",
       {just_below_250, 10, 30},
       {2e-9f, 0, 0},
       {1, 1, 1},
       1e5f,
       (250.0f - just_below_250) / 2e-9f},
      // Arrived on node 250 from below: the hint still names cell 1, the plane
      // ahead is at s = 0 and imposes no limit for this step.
      {"on_plane_ahead_ignored", {250, 10, 30}, {1, 0, 0}, {1, 1, 1}, 100, 100},
      {"all_axes_parallel", {120, 10, 30}, {0, 0, 0}, {1, 1, 1}, 7, 7},
  }};
  for (const StepLimitCase& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(limit_step_to_node_planes(field, c.point, c.direction, c.cell, c.h), c.expected);
  }
}

// The cached step limit skips the per-axis tests inside each cell's clear
// box; it must return the bits of the full computation everywhere: on and
// a few floats around every node plane and every face of the clear box,
// with tangent components at and just above the accepted bound, steps at
// and around the reach, and NaN or infinite points, tangents and steps.
TEST_F(CellCacheStepLimit, CachedStepLimitIsTheFullComputationBitForBit) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float above_bound = std::nextafter(kTangentBound, kInf);
  const std::vector<Vec3> directions = {{1, 0, 0},
                                        {-1, 0, 0},
                                        {0, 0.6f, -0.8f},
                                        {0.48f, -0.6f, 0.64f},
                                        {kTangentBound, 0, 0},
                                        {0, -kTangentBound, 0},
                                        {0, 0, above_bound},
                                        {-above_bound, 0, 0},
                                        {1e-9f, -1e-9f, 2e-9f},
                                        {kNaN, 0, 1},
                                        {0, kInf, 0},
                                        {0.5f, 0.5f, -kInf}};
  std::size_t fast = 0;
  for (float reach : {50.0f, 7.5f, 0.0f, -3.0f, kNaN, kInf}) {
    SCOPED_TRACE(testing::Message() << "reach " << reach);
    const std::vector<float> steps = {reach,
                                      std::nextafter(reach, 0.0f),
                                      std::nextafter(reach, kInf),
                                      reach * 0.5f,
                                      1.0f,
                                      0.0f,
                                      -0.0f,
                                      -1.0f,
                                      kNaN,
                                      kInf};
    for (std::uint64_t ix = 0; ix + 1 < field.x_ssp_m.size(); ++ix) {
      for (std::uint64_t iz = 0; iz + 1 < field.z_ssp_m.size(); ++iz) {
        const GridCell cell = {ix, 2, iz};
        CellCache cache;
        cache.reach_m = reach;
        GridCell hint = cell;
        const Vec3 mid = {0.5f * (field.x_ssp_m[ix] + field.x_ssp_m[ix + 1]), 137.5f,
                          0.5f * (field.z_ssp_m[iz] + field.z_ssp_m[iz + 1])};
        sample_at(field, mid, hint, cache);
        ASSERT_EQ(hint, cell);
        // Each axis in turn walks over the values of interest, the others
        // held at the middle of the cell.
        for (int a = 0; a < 3; ++a) {
          for (float v : probe_values(mid[a], {cache.lower[a], cache.upper[a], cache.clear.lower[a],
                                               cache.clear.upper[a]})) {
            Vec3 p = mid;
            p[a] = v;
            for (const Vec3& d : directions) {
              for (float h : steps) {
                const float full = limit_step_to_node_planes(field, p, d, cell, h);
                const float cached = limit_step_to_node_planes(field, p, d, cell, cache, h);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(cached), std::bit_cast<std::uint32_t>(full))
                    << "axis " << a << " at " << v << ", d " << d[0] << ", " << d[1] << ", " << d[2]
                    << ", h " << h;
                bool inside = h <= reach;
                for (int b = 0; b < 3; ++b) {
                  inside = inside && std::fabs(d[b]) <= kTangentBound &&
                           cache.clear.lower[b] <= p[b] && p[b] <= cache.clear.upper[b];
                }
                fast += inside ? 1 : 0;
              }
            }
          }
        }
      }
    }
  }
  // The comparison above covered the skipping path, not only the full one.
  EXPECT_GT(fast, 0u);
}

// The step limit stops only when the plane ahead is missing.
TEST(CellCacheStepLimitBrokenField, MissingPlaneAheadStops) {
  const SoundSpeedField single = hand_built({0}, {0, 1}, {0, 1}, {1, 2, 2});
  GridCell cell;
  update_cell(single, {5, 0.5f, 0.5f}, cell);
  EXPECT_EQ(limit_step_to_node_planes(single, {5, 0.5f, 0.5f}, {-1, 0, 0}, cell, 10), 5.0f);
  EXPECT_EQ(fatal_message([&] {
              limit_step_to_node_planes(single, {5, 0, 0}, {1, 0, 0}, cell, 1);
            }),
            "index out of range: index 1 on axis x of length 1");
}

}  // namespace
}  // namespace velm
