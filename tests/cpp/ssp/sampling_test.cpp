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
#include "support/sampling_reference.h"
#include "support/test_support.h"

namespace velm {
namespace {

using test_support::as_array;
using test_support::bits;
using test_support::fatal_message;
using test_support::hand_built;
using test_support::named_grids;
using test_support::per_grid_reference;
using test_support::uneven_random_ssp;
using test_support::Values;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class Sampling : public testing::Test {
 protected:
  const SoundSpeedField field = build_sound_speed_field(uneven_random_ssp());
};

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
  // The bisection and the walk need no second node.
  const SoundSpeedField single = hand_built({0}, {0, 1}, {0, 1}, {1, 2, 2});
  EXPECT_EQ(locate_cell(single, {5, 0.5f, 0.5f}), (GridCell{0, 0, 0}));
  GridCell cell;
  update_cell(single, {5, 0.5f, 0.5f}, cell);
  EXPECT_EQ(cell, (GridCell{0, 0, 0}));
}

}  // namespace
}  // namespace velm
