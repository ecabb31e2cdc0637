#include "ssp/sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/fatal_error.h"
#include "support/test_support.h"

namespace velm {
namespace {

using Values = std::array<float, kNodeValueCount>;

Values as_array(const SoundSpeedSample& s) {
  return {s.c, s.c_x, s.c_y, s.c_z, s.c_xx, s.c_yy, s.c_zz, s.c_xy, s.c_xz, s.c_yz};
}

std::array<std::uint32_t, kNodeValueCount> bits(const Values& v) {
  std::array<std::uint32_t, kNodeValueCount> out;
  for (std::size_t q = 0; q < kNodeValueCount; ++q) out[q] = std::bit_cast<std::uint32_t>(v[q]);
  return out;
}

std::array<const Grid3*, kNodeValueCount> named_grids(const SoundSpeedField& f) {
  return {&f.c,       &f.dc_dx,   &f.dc_dy,   &f.dc_dz,    &f.d2c_dx2,
          &f.d2c_dy2, &f.d2c_dz2, &f.d2c_dxdy, &f.d2c_dxdz, &f.d2c_dydz};
}

using test_support::fatal_message;
using test_support::probe_values;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Uneven axes, the first depth node below the surface, and random speeds so
// that every derivative grid holds distinct values of both signs.
SoundSpeed uneven_random_ssp() {
  SoundSpeed ssp{{0, 100, 250, 300, 500}, {-50, 0, 75, 200}, {10, 20, 40, 80, 150, 300}, {}};
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> speed(1450.0f, 1550.0f);
  ssp.c_m_s.resize(5 * 4 * 6);
  for (float& c : ssp.c_m_s) c = speed(rng);
  return ssp;
}

class Sampling : public testing::Test {
 protected:
  const SoundSpeedField field = build_sound_speed_field(uneven_random_ssp());
};

// The specified interpolation written out grid by grid: each named grid is
// summed from 0 over the corners (0,0,0), (0,0,1), ..., (1,1,1) with terms
// ((wx_i * wy_j) * wz_k) * F, with t recomputed from the cell.
Values per_grid_reference(const SoundSpeedField& f, const Vec3& p, const GridCell& cell) {
  const auto fraction = [](const std::vector<float>& g, float v, std::uint64_t i) {
    const float t = (v - g[i]) / (g[i + 1] - g[i]);
    return t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
  };
  const float tx = fraction(f.x_ssp_m, p[0], cell.ix);
  const float ty = fraction(f.y_ssp_m, p[1], cell.iy);
  const float tz = fraction(f.z_ssp_m, p[2], cell.iz);
  const float wx[2] = {1.0f - tx, tx};
  const float wy[2] = {1.0f - ty, ty};
  const float wz[2] = {1.0f - tz, tz};
  Values out;
  const auto grids = named_grids(f);
  for (std::size_t q = 0; q < kNodeValueCount; ++q) {
    float sum = 0.0f;
    for (std::uint64_t i = 0; i < 2; ++i)
      for (std::uint64_t j = 0; j < 2; ++j)
        for (std::uint64_t k = 0; k < 2; ++k)
          sum += ((wx[i] * wy[j]) * wz[k]) * grids[q]->at(cell.ix + i, cell.iy + j, cell.iz + k);
    out[q] = sum;
  }
  return out;
}

TEST_F(Sampling, InterleavedSampleIsBitIdenticalToPerGridInterpolation) {
  // Random points over a box 20 % wider than the grid on every side, a fifth
  // of their coordinates snapped onto nodes, visited in order with one moving
  // hint as a ray would carry it.
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> ux(-100.0f, 600.0f), uy(-100.0f, 250.0f),
      uz(-50.0f, 360.0f), unit(0.0f, 1.0f);
  const std::vector<float>* axes[3] = {&field.x_ssp_m, &field.y_ssp_m, &field.z_ssp_m};
  GridCell moving = locate_cell(field, {0, 0, 0});
  for (int n = 0; n < 5000; ++n) {
    Vec3 p = {ux(rng), uy(rng), uz(rng)};
    for (int a = 0; a < 3; ++a) {
      if (unit(rng) < 0.2f) {
        const auto& g = *axes[a];
        p[a] = g[static_cast<std::size_t>(unit(rng) * static_cast<float>(g.size() - 1) + 0.5f)];
      }
    }
    SCOPED_TRACE(testing::Message() << "point " << p[0] << ", " << p[1] << ", " << p[2]);
    GridCell expected_cell = moving;
    update_cell(field, p, expected_cell);
    const Values expected = per_grid_reference(field, p, expected_cell);

    const SoundSpeedSample s = sample_at(field, p, moving);
    EXPECT_EQ(moving, expected_cell);
    EXPECT_EQ(bits(as_array(s)), bits(expected)) << s;
    GridCell hint = moving;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(sound_speed_at(field, p, hint)),
              std::bit_cast<std::uint32_t>(expected[0]));
    GridCell fresh = locate_cell(field, p);
    EXPECT_EQ(bits(as_array(sample_at(field, p, fresh))),
              bits(per_grid_reference(field, p, fresh)));
  }
}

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
      if (n % 89 == 0) p[n % 3] = n % 2 == 0 ? std::numeric_limits<float>::infinity()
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
          EXPECT_TRUE(sampling_detail::cache_holds(cache, walked));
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

TEST_F(Sampling, OnNodeSampleIsTheNodeValueWhateverTheHint) {
  // On a node every weight is 0 or 1, so the sum is the node's own value,
  // whichever of the neighbouring cells the walk ends in.
  const auto grids = named_grids(field);
  const std::uint64_t n[3] = {5, 4, 6};
  const GridCell hints[] = {{0, 0, 0}, {3, 2, 4}, {1, 2, 3}, {2, 0, 4}};
  for (std::uint64_t i = 0; i < n[0]; ++i) {
    for (std::uint64_t j = 0; j < n[1]; ++j) {
      for (std::uint64_t k = 0; k < n[2]; ++k) {
        const Vec3 p = {field.x_ssp_m[i], field.y_ssp_m[j], field.z_ssp_m[k]};
        Values node;
        for (std::size_t q = 0; q < kNodeValueCount; ++q) node[q] = grids[q]->at(i, j, k);
        for (GridCell hint : hints) {
          SCOPED_TRACE(testing::Message() << "node " << i << ", " << j << ", " << k << " from "
                                          << hint);
          GridCell for_c = hint;
          EXPECT_EQ(as_array(sample_at(field, p, hint)), node);
          EXPECT_EQ(sound_speed_at(field, p, for_c), node[0]);
        }
      }
    }
  }
}

struct OutsideCase {
  const char* name;
  Vec3 outside;
  Vec3 face;  // the nearest point of the grid
};

std::ostream& operator<<(std::ostream& os, const OutsideCase& c) { return os << c.name; }

TEST_F(Sampling, OutsidePointsTakeTheNearestFaceValues) {
  // Constant continuation: derivatives included, so a ray outside still sees
  // the boundary gradient and curvature. Grid: x 0..500, y -50..200,
  // z 10..300 (first depth node below the surface).
  const std::array<OutsideCase, 7> cases = {{
      {"above_first_depth_node", {120, 10, 0}, {120, 10, 10}},
      {"below_last_depth_node", {120, 10, 1000}, {120, 10, 300}},
      {"before_first_x_node", {-40, 10, 33}, {0, 10, 33}},
      {"beyond_last_x_node", {900, 10, 33}, {500, 10, 33}},
      {"before_first_y_node", {120, -51, 33}, {120, -50, 33}},
      {"beyond_last_y_node", {120, 1e6f, 33}, {120, 200, 33}},
      {"beyond_a_corner", {-1, 201, 301}, {0, 200, 300}},
  }};
  for (const OutsideCase& c : cases) {
    SCOPED_TRACE(c);
    GridCell a = locate_cell(field, c.outside);
    GridCell b = locate_cell(field, c.face);
    EXPECT_EQ(bits(as_array(sample_at(field, c.outside, a))),
              bits(as_array(sample_at(field, c.face, b))));
  }
}

TEST(SamplingLinearField, OutsideTheGridTheBoundaryGradientRemains) {
  // c = 1500 + 0.125 z on depths 10, 20, 30: dc_dz is 0.125 on every node,
  // edges included, so a point above or below the grid reads 0.125, not 0,
  // and c stays at its face value.
  std::vector<float> c_m_s;
  for (int column = 0; column < 4; ++column) {
    c_m_s.insert(c_m_s.end(), {1501.25f, 1502.5f, 1503.75f});
  }
  const SoundSpeedField f = build_sound_speed_field({{0, 10}, {0, 10}, {10, 20, 30}, c_m_s});
  for (float z : {0.0f, -5.0f, 500.0f}) {
    GridCell cell;
    const SoundSpeedSample s = sample_at(f, {3.0f, 7.0f, z}, cell);
    EXPECT_FLOAT_EQ(s.c_z, 0.125f) << z;
    EXPECT_FLOAT_EQ(s.c, z < 10.0f ? 1501.25f : 1503.75f) << z;
    EXPECT_EQ(s.c_zz, 0.0f) << z;
  }
}

TEST_F(Sampling, BeyondTheLastXNodeTheLastCellWithFullWeight) {
  for (float x : {500.0f, 900.0f}) {
    SCOPED_TRACE(x);
    const Vec3 p = {x, 10, 33};
    EXPECT_EQ(locate_cell(field, p).ix, 3u);
    GridCell hint{0, 0, 0};
    const CellWeights w = interpolation_weights(field, p, hint);
    EXPECT_EQ(w.cell.ix, 3u) << w;
    EXPECT_EQ(w.wx1, 1.0f) << w;
    EXPECT_EQ(w.wx0, 0.0f) << w;
  }
}

TEST_F(Sampling, WeightsAreTheClampedCellFractions) {
  // x = 175 in [100, 250]: t = 0.5; y = 0 on node 1 reached from cell 0:
  // t = 1 there; z above the grid: t clamped to 0 in cell 0.
  GridCell hint{0, 0, 0};
  const CellWeights w = interpolation_weights(field, {175, 0, 2}, hint);
  EXPECT_EQ(w.cell, (GridCell{1, 0, 0})) << w;
  EXPECT_EQ(w.wx0, 0.5f) << w;
  EXPECT_EQ(w.wx1, 0.5f) << w;
  EXPECT_EQ(w.wy0, 0.0f) << w;
  EXPECT_EQ(w.wy1, 1.0f) << w;
  EXPECT_EQ(w.wz0, 1.0f) << w;
  EXPECT_EQ(w.wz1, 0.0f) << w;
  EXPECT_EQ(hint, w.cell);
}

TEST_F(Sampling, NaNPointPropagatesWithoutStopping) {
  GridCell cell{2, 1, 3};
  const SoundSpeedSample s = sample_at(field, {kNaN, 10, 33}, cell);
  EXPECT_EQ(cell, (GridCell{2, 1, 1}));  // x keeps its hint, z walks to [20, 40]
  for (float v : as_array(s)) EXPECT_TRUE(std::isnan(v)) << s;
}

struct AxisSearchCase {
  const char* name;
  float x;
  std::uint64_t hint;
  std::uint64_t expected;
};

std::ostream& operator<<(std::ostream& os, const AxisSearchCase& c) { return os << c.name; }

TEST_F(Sampling, LocateCellFindsTheLargestNodeAtOrBelow) {
  // x nodes 0, 100, 250, 300, 500: 0 below the grid, n - 2 = 3 at or beyond
  // the last node, the node's own index exactly on an interior node.
  const std::array<AxisSearchCase, 10> cases = {{
      {"below_grid", -1.0f, 0, 0},
      {"first_node", 0.0f, 0, 0},
      {"first_cell", 50.0f, 0, 0},
      {"second_node", 100.0f, 0, 1},
      {"just_below_third_node", 249.99f, 0, 1},
      {"third_node", 250.0f, 0, 2},
      {"fourth_node", 300.0f, 0, 3},
      {"last_cell", 499.0f, 0, 3},
      {"last_node", 500.0f, 0, 3},
      {"far_beyond", 1e30f, 0, 3},
  }};
  for (const AxisSearchCase& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(locate_cell(field, {c.x, 10, 33}), (GridCell{c.expected, 1, 1}));
  }
}

TEST_F(Sampling, UpdateCellWalksTheHintToThePoint) {
  // On interior node 250 (index 2) the walk stops in cell 1 coming from below
  // and in cell 2 coming from above; both interpolate to the node value.
  const std::array<AxisSearchCase, 9> cases = {{
      {"up_several_cells", 400.0f, 0, 3},
      {"down_several_cells", 50.0f, 3, 0},
      {"node_from_below", 250.0f, 0, 1},
      {"node_from_lower_cell", 250.0f, 1, 1},
      {"node_from_its_cell", 250.0f, 2, 2},
      {"node_from_above", 250.0f, 3, 2},
      {"below_grid", -10.0f, 3, 0},
      {"beyond_grid", 600.0f, 0, 3},
      {"nan_keeps_hint", kNaN, 2, 2},
  }};
  for (const AxisSearchCase& c : cases) {
    SCOPED_TRACE(c);
    GridCell cell{c.hint, 1, 1};
    update_cell(field, {c.x, 10, 33}, cell);
    EXPECT_EQ(cell, (GridCell{c.expected, 1, 1}));
  }
}

struct StepLimitCase {
  const char* name;
  Vec3 point;
  Vec3 direction;
  GridCell cell;
  float h;
  float expected;
};

std::ostream& operator<<(std::ostream& os, const StepLimitCase& c) { return os << c.name; }

TEST_F(Sampling, StepStopsOnTheNearestNodePlaneAhead) {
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
TEST_F(Sampling, CachedStepLimitIsTheFullComputationBitForBit) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float above_bound = std::nextafter(kTangentBound, kInf);
  const std::vector<Vec3> directions = {
      {1, 0, 0},          {-1, 0, 0},           {0, 0.6f, -0.8f},
      {0.48f, -0.6f, 0.64f}, {kTangentBound, 0, 0}, {0, -kTangentBound, 0},
      {0, 0, above_bound}, {-above_bound, 0, 0},  {1e-9f, -1e-9f, 2e-9f},
      {kNaN, 0, 1},       {0, kInf, 0},         {0.5f, 0.5f, -kInf}};
  std::size_t fast = 0;
  for (float reach : {50.0f, 7.5f, 0.0f, -3.0f, kNaN, kInf}) {
    SCOPED_TRACE(testing::Message() << "reach " << reach);
    const std::vector<float> steps = {reach, std::nextafter(reach, 0.0f),
                                      std::nextafter(reach, kInf), reach * 0.5f, 1.0f, 0.0f,
                                      -0.0f, -1.0f, kNaN, kInf};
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
          for (float v : probe_values(mid[a], {cache.lower[a], cache.upper[a],
                                               cache.clear.lower[a], cache.clear.upper[a]})) {
            Vec3 p = mid;
            p[a] = v;
            for (const Vec3& d : directions) {
              for (float h : steps) {
                const float full = limit_step_to_node_planes(field, p, d, cell, h);
                const float cached = limit_step_to_node_planes(field, p, d, cell, cache, h);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(cached), std::bit_cast<std::uint32_t>(full))
                    << "axis " << a << " at " << v << ", d " << d[0] << ", " << d[1] << ", "
                    << d[2] << ", h " << h;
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

TEST_F(Sampling, NaNInTheSearchStopsNamingAxisAndValues) {
  // The first comparison of the bisection is at node n / 2.
  EXPECT_EQ(fatal_message([&] { locate_cell(field, {kNaN, 10, 33}); }),
            "locate_cell: NaN met on axis x: coordinate x = NaN against node x_ssp_m[2] = 250");
  EXPECT_EQ(fatal_message([&] { locate_cell(field, {120, kNaN, 33}); }),
            "locate_cell: NaN met on axis y: coordinate y = NaN against node y_ssp_m[2] = 75");
  EXPECT_EQ(fatal_message([&] { locate_cell(field, {120, 10, kNaN}); }),
            "locate_cell: NaN met on axis z: coordinate z = NaN against node z_ssp_m[3] = 80");

  SoundSpeedField with_nan_node = field;
  with_nan_node.z_ssp_m[3] = kNaN;
  EXPECT_EQ(fatal_message([&] { locate_cell(with_nan_node, {120, 10, 33.5f}); }),
            "locate_cell: NaN met on axis z: coordinate z = 33.5 against node z_ssp_m[3] = NaN");
}

// A field assembled without the build's checks: coordinate lists as given,
// zero derivative grids, and a c grid of `shape`.
SoundSpeedField hand_built(std::vector<float> x, std::vector<float> y, std::vector<float> z,
                           const Grid3::Shape& shape) {
  SoundSpeedField f;
  f.x_ssp_m = std::move(x);
  f.y_ssp_m = std::move(y);
  f.z_ssp_m = std::move(z);
  f.c = Grid3(shape, 1500.0f);
  for (Grid3* g : {&f.dc_dx, &f.dc_dy, &f.dc_dz, &f.d2c_dx2, &f.d2c_dy2, &f.d2c_dz2, &f.d2c_dxdy,
                   &f.d2c_dxdz, &f.d2c_dydz}) {
    *g = Grid3(shape, 0.0f);
  }
  f.nodes = interleave_node_values(f);
  return f;
}

// Expected message of each function on a broken field; nullptr where the
// function reads nothing beyond the arrays and returns normally.
struct BrokenFieldCase {
  const char* name;
  SoundSpeedField field;
  GridCell hint;
  const char* weights_message;  // interpolation_weights: coordinate lists only
  const char* speed_message;    // sound_speed_at: lists and c
  const char* sample_message;   // sample_at: lists and the interleaved nodes
};

std::ostream& operator<<(std::ostream& os, const BrokenFieldCase& c) { return os << c.name; }

template <class F>
void expect_stop(const char* message, F&& f) {
  if (message == nullptr) {
    EXPECT_NO_THROW(f());
  } else {
    EXPECT_EQ(fatal_message(f), message);
  }
}

TEST(SamplingBrokenField, IndexBeyondTheArraysStopsInsteadOfReading) {
  SoundSpeedField no_nodes = hand_built({0, 1}, {0, 1}, {0, 1}, {2, 2, 2});
  no_nodes.nodes = {};
  constexpr const char* kX1 = "index out of range: index 1 on axis x of length 1";
  constexpr const char* kZ0 = "index out of range: index 1 on axis z of length 0";
  constexpr const char* kHint = "index out of range: index 7 on axis x of length 3";
  constexpr const char* kX2 = "index out of range: index 2 on axis x of length 2";
  const std::array<BrokenFieldCase, 5> cases = {{
      {"single_x_node", hand_built({0}, {0, 1}, {0, 1}, {1, 2, 2}), {}, kX1, kX1, kX1},
      {"empty_depth_list", hand_built({0, 1}, {0, 1}, {}, {2, 2, 0}), {}, kZ0, kZ0, kZ0},
      {"hint_beyond_list", hand_built({0, 1, 2}, {0, 1}, {0, 1}, {3, 2, 2}), {7, 0, 0}, kHint,
       kHint, kHint},
      {"grid_shorter_than_axis", hand_built({0, 1, 2}, {0, 1}, {0, 1}, {2, 2, 2}), {1, 0, 0},
       nullptr, kX2, kX2},
      {"nodes_missing", no_nodes, {}, nullptr, nullptr,
       "index out of range: index 1 on axis x of length 0"},
  }};
  const Vec3 p = {1.5f, 0.5f, 0.5f};
  for (const BrokenFieldCase& c : cases) {
    SCOPED_TRACE(c);
    GridCell hint = c.hint;
    expect_stop(c.weights_message, [&] { interpolation_weights(c.field, p, hint); });
    hint = c.hint;
    expect_stop(c.speed_message, [&] { sound_speed_at(c.field, p, hint); });
    hint = c.hint;
    expect_stop(c.sample_message, [&] { sample_at(c.field, p, hint); });
  }
  // The bisection and the walk need no second node; the step limit stops only
  // when the plane ahead is missing.
  const SoundSpeedField single = hand_built({0}, {0, 1}, {0, 1}, {1, 2, 2});
  EXPECT_EQ(locate_cell(single, {5, 0.5f, 0.5f}), (GridCell{0, 0, 0}));
  GridCell cell;
  update_cell(single, {5, 0.5f, 0.5f}, cell);
  EXPECT_EQ(cell, (GridCell{0, 0, 0}));
  EXPECT_EQ(limit_step_to_node_planes(single, {5, 0.5f, 0.5f}, {-1, 0, 0}, cell, 10), 5.0f);
  EXPECT_EQ(fatal_message(
                [&] { limit_step_to_node_planes(single, {5, 0, 0}, {1, 0, 0}, cell, 1); }),
            "index out of range: index 1 on axis x of length 1");
}

}  // namespace
}  // namespace velm
