#include "ssp/sound_speed_field.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/fatal_error.h"
#include "support/test_support.h"

namespace velm {
namespace {

const char* axis_label(Axis axis) { return axis == Axis::x ? "x" : axis == Axis::y ? "y" : "z"; }

using CoordFunction = std::function<float(float, float, float)>;

SoundSpeed make_ssp(std::vector<float> x, std::vector<float> y, std::vector<float> z,
                    const CoordFunction& c) {
  SoundSpeed ssp{std::move(x), std::move(y), std::move(z), {}};
  for (float xv : ssp.x_ssp_m)
    for (float yv : ssp.y_ssp_m)
      for (float zv : ssp.z_ssp_m) ssp.c_m_s.push_back(c(xv, yv, zv));
  return ssp;
}

// A field varying along one axis only, with `coords` on that axis and two
// nodes {0, 1} on the others.
SoundSpeed along(Axis axis, std::vector<float> coords, const std::function<float(float)>& c) {
  const std::vector<float> pair = {0.0f, 1.0f};
  switch (axis) {
    case Axis::x:
      return make_ssp(coords, pair, pair, [&](float v, float, float) { return c(v); });
    case Axis::y:
      return make_ssp(pair, coords, pair, [&](float, float v, float) { return c(v); });
    case Axis::z:
      break;
  }
  return make_ssp(pair, pair, coords, [&](float, float, float v) { return c(v); });
}

// Value of `grid` at index m along `axis` and 0 on the two other axes.
float on_axis(const Grid3& grid, Axis axis, std::uint64_t m) {
  switch (axis) {
    case Axis::x:
      return grid.at(m, 0, 0);
    case Axis::y:
      return grid.at(0, m, 0);
    case Axis::z:
      break;
  }
  return grid.at(0, 0, m);
}

const Grid3& first_derivative(const SoundSpeedField& f, Axis axis) {
  return axis == Axis::x ? f.dc_dx : axis == Axis::y ? f.dc_dy : f.dc_dz;
}

const Grid3& pure_second_derivative(const SoundSpeedField& f, Axis axis) {
  return axis == Axis::x ? f.d2c_dx2 : axis == Axis::y ? f.d2c_dy2 : f.d2c_dz2;
}

using test_support::fatal_message;

constexpr std::array<Axis, 3> kAxes = {Axis::x, Axis::y, Axis::z};

TEST(SoundSpeedField, LinearFieldHasExactGradientsAndNoCurvature) {
  // c = 1500 + 0.5 x - 0.25 y + 0.125 z on even axes: every value and
  // difference is exact in float, so each stencil returns the gradient
  // exactly, edges included, and differencing a constant gives 0.
  const SoundSpeed ssp = make_ssp({0, 10, 20, 30}, {0, 5, 10}, {0, 25, 50, 75, 100},
                                  [](float x, float y, float z) {
                                    return 1500.0f + 0.5f * x - 0.25f * y + 0.125f * z;
                                  });
  const SoundSpeedField f = build_sound_speed_field(ssp);
  EXPECT_EQ(f.x_ssp_m, ssp.x_ssp_m);
  EXPECT_EQ(f.y_ssp_m, ssp.y_ssp_m);
  EXPECT_EQ(f.z_ssp_m, ssp.z_ssp_m);
  EXPECT_EQ(f.c.values(), ssp.c_m_s);
  const Grid3* zero_grids[] = {&f.d2c_dx2,  &f.d2c_dy2,  &f.d2c_dz2,
                               &f.d2c_dxdy, &f.d2c_dxdz, &f.d2c_dydz};
  for (std::uint64_t i = 0; i < 4; ++i) {
    for (std::uint64_t j = 0; j < 3; ++j) {
      for (std::uint64_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(testing::Message() << "node " << i << ", " << j << ", " << k);
        EXPECT_EQ(f.dc_dx.at(i, j, k), 0.5f);
        EXPECT_EQ(f.dc_dy.at(i, j, k), -0.25f);
        EXPECT_EQ(f.dc_dz.at(i, j, k), 0.125f);
        for (const Grid3* g : zero_grids) EXPECT_EQ(g->at(i, j, k), 0.0f);
      }
    }
  }
}

TEST(SoundSpeedField, TwoNodeAxisGetsTheForwardDifferenceAtBothNodes) {
  // A curved field; along the two-node axis the only difference there is
  // (c1 - c0) / h, and differencing it again gives exactly 0.
  const CoordFunction c = [](float x, float y, float z) {
    return 1500.0f + 0.01f * x * x + 0.02f * y * y + 0.03f * z * z + 0.001f * x * y * z;
  };
  const std::vector<float> two = {3.0f, 7.5f};
  const std::vector<float> three = {0.0f, 10.0f, 30.0f};
  const std::vector<float> four = {0.0f, 5.0f, 12.0f, 20.0f};
  for (Axis axis : kAxes) {
    SCOPED_TRACE(testing::Message() << "two nodes along " << axis_label(axis));
    const SoundSpeed ssp = axis == Axis::x   ? make_ssp(two, three, four, c)
                           : axis == Axis::y ? make_ssp(three, two, four, c)
                                             : make_ssp(three, four, two, c);
    const SoundSpeedField f = build_sound_speed_field(ssp);
    const float h = two[1] - two[0];
    const Grid3& d1 = first_derivative(f, axis);
    const Grid3& d2 = pure_second_derivative(f, axis);
    for (std::uint64_t a = 0; a < f.c.extent(0); ++a) {
      for (std::uint64_t b = 0; b < f.c.extent(1); ++b) {
        for (std::uint64_t k = 0; k < f.c.extent(2); ++k) {
          const std::uint64_t idx[3] = {a, b, k};
          if (idx[static_cast<int>(axis)] != 0) continue;
          std::uint64_t next[3] = {a, b, k};
          next[static_cast<int>(axis)] = 1;
          const float c0 = f.c.at(a, b, k);
          const float c1 = f.c.at(next[0], next[1], next[2]);
          const float forward = (c1 - c0) / h;
          EXPECT_EQ(d1.at(a, b, k), forward);
          EXPECT_EQ(d1.at(next[0], next[1], next[2]), forward);
          EXPECT_EQ(d2.at(a, b, k), 0.0f);
          EXPECT_EQ(d2.at(next[0], next[1], next[2]), 0.0f);
        }
      }
    }
  }
}

TEST(SoundSpeedField, PureSecondDerivativeIsTheWideStencil) {
  // c = 1500 + v^4 on v = 0..7 (unit spacing). Differencing twice gives, in
  // the interior (2 <= m <= n - 3), (c[m+2] - 2 c[m] + c[m-2]) / 4
  // = 12 m^2 + 8, exact in float; the compact three-point stencil would give
  // 12 m^2 + 2. The first derivative there is (c[m+1] - c[m-1]) / 2
  // = 4 m^3 + 4 m.
  std::vector<float> coords;
  for (int m = 0; m < 8; ++m) coords.push_back(static_cast<float>(m));
  for (Axis axis : kAxes) {
    SCOPED_TRACE(testing::Message() << "quartic along " << axis_label(axis));
    const SoundSpeedField f = build_sound_speed_field(
        along(axis, coords, [](float v) { return 1500.0f + v * v * v * v; }));
    for (std::uint64_t m = 2; m <= 5; ++m) {
      const float v = static_cast<float>(m);
      EXPECT_EQ(on_axis(first_derivative(f, axis), axis, m), 4.0f * v * v * v + 4.0f * v);
      EXPECT_EQ(on_axis(pure_second_derivative(f, axis), axis, m), 12.0f * v * v + 8.0f) << m;
    }
  }
}

TEST(SoundSpeedField, MixedDerivativeOfBilinearTerm) {
  // c = 1500 + 0.25 x y + 0.5 y z + 0.125 x z: the cross differences of a
  // bilinear term are its exact coefficient, edges included.
  const SoundSpeedField f = build_sound_speed_field(
      make_ssp({0, 2, 4}, {0, 4, 8, 12}, {0, 8, 16}, [](float x, float y, float z) {
        return 1500.0f + 0.25f * x * y + 0.5f * y * z + 0.125f * x * z;
      }));
  for (std::uint64_t n = 0; n < f.c.size(); ++n) {
    EXPECT_EQ(f.d2c_dxdy.flat(n), 0.25f) << n;
    EXPECT_EQ(f.d2c_dydz.flat(n), 0.5f) << n;
    EXPECT_EQ(f.d2c_dxdz.flat(n), 0.125f) << n;
  }
}

TEST(SoundSpeedField, UnevenAxisIsDifferencedOverItsOwnSpacings) {
  // Nodes 0, 10, 30, 60: each difference divides by the distance it spans,
  // so a linear c = 1500 + 0.5 v reads its slope 0.5 at every node and its
  // curvature 0. (With the first spacing everywhere the slope read 0.5,
  // 0.75, 1.25 and 1.5, and rays bent three times too strongly below 30 m.)
  // A grid of rounded decimals stays uniform: one spacing, bit for bit.
  for (Axis axis : kAxes) {
    SCOPED_TRACE(testing::Message() << "uneven " << axis_label(axis));
    const SoundSpeedField f = build_sound_speed_field(
        along(axis, {0.0f, 10.0f, 30.0f, 60.0f}, [](float v) { return 1500.0f + 0.5f * v; }));
    for (std::uint64_t m = 0; m < 4; ++m) {
      EXPECT_EQ(on_axis(first_derivative(f, axis), axis, m), 0.5f) << m;
    }
    const std::vector<float> rounded = {0.0f, 83.333f, 166.667f, 250.0f};
    const SoundSpeedField g =
        build_sound_speed_field(along(axis, rounded, [](float v) { return 1500.0f + v * v / 1e3f; }));
    const Grid3 uniform = finite_difference(g.c, axis, rounded[1] - rounded[0]);
    for (std::uint64_t m = 0; m < 4; ++m) {
      EXPECT_EQ(on_axis(first_derivative(g, axis), axis, m), on_axis(uniform, axis, m)) << m;
    }
  }
}

TEST(SoundSpeedField, DescendingAxisKeepsThePhysicalSign) {
  // Nodes 100, 50, 0 with c = 1500 + 0.5 v: the spacing is -50, so the
  // gradient is +0.5 (c grows with v) at every node.
  for (Axis axis : kAxes) {
    SCOPED_TRACE(testing::Message() << "descending " << axis_label(axis));
    const SoundSpeedField f = build_sound_speed_field(
        along(axis, {100.0f, 50.0f, 0.0f}, [](float v) { return 1500.0f + 0.5f * v; }));
    for (std::uint64_t m = 0; m < 3; ++m) {
      EXPECT_EQ(on_axis(first_derivative(f, axis), axis, m), 0.5f) << m;
    }
  }
}

TEST(SoundSpeedField, NodesInterleaveTheTenGrids) {
  const SoundSpeedField f = build_sound_speed_field(
      make_ssp({0, 1, 3}, {0, 2}, {0, 1, 2, 4}, [](float x, float y, float z) {
        return 1500.0f + x * x * y - z * z * z + x * z;
      }));
  const Grid3* grids[kNodeValueCount] = {&f.c,       &f.dc_dx,   &f.dc_dy,    &f.dc_dz,
                                         &f.d2c_dx2, &f.d2c_dy2, &f.d2c_dz2,  &f.d2c_dxdy,
                                         &f.d2c_dxdz, &f.d2c_dydz};
  ASSERT_EQ(f.nodes.shape(), f.c.shape());
  for (std::uint64_t n = 0; n < f.c.size(); ++n) {
    for (std::size_t q = 0; q < kNodeValueCount; ++q) {
      EXPECT_EQ(f.nodes.flat(n)[q], grids[q]->flat(n)) << "node " << n << " value " << q;
    }
  }
}

struct BuildFailureCase {
  const char* name;
  SoundSpeed ssp;
  const char* message;
};

std::ostream& operator<<(std::ostream& os, const BuildFailureCase& c) { return os << c.name; }

class BuildFailure : public testing::TestWithParam<BuildFailureCase> {};

TEST_P(BuildFailure, StopsWithItsMessage) {
  EXPECT_EQ(fatal_message([&] { build_sound_speed_field(GetParam().ssp); }), GetParam().message);
}

constexpr const char* kShapeMismatch =
    "c_m_s does not match grid dimensions: ShapeError/IncompatibleShape: incompatible shapes";

// Shape first, then the axes in the order x, y, z.
INSTANTIATE_TEST_SUITE_P(
    SoundSpeedField, BuildFailure,
    testing::Values(
        BuildFailureCase{"one_value_short", {{0, 1}, {0, 1}, {0, 1}, std::vector<float>(7, 1500)},
                         kShapeMismatch},
        BuildFailureCase{"one_value_too_many",
                         {{0, 1}, {0, 1}, {0, 1}, std::vector<float>(9, 1500)},
                         kShapeMismatch},
        BuildFailureCase{"single_depth_node_and_short",
                         {{0, 1}, {0, 1}, {5}, std::vector<float>(3, 1500)},
                         kShapeMismatch},
        BuildFailureCase{"single_depth_node", {{0, 1}, {0, 1}, {5}, std::vector<float>(4, 1500)},
                         "Need nz >= 2 for finite differences along z"},
        BuildFailureCase{"single_x_node", {{0}, {0, 1}, {0, 1}, std::vector<float>(4, 1500)},
                         "Need nx >= 2 for finite differences along x"},
        BuildFailureCase{"single_y_node", {{0, 1}, {0}, {0, 1}, std::vector<float>(4, 1500)},
                         "Need ny >= 2 for finite differences along y"},
        BuildFailureCase{"single_y_and_z_nodes", {{0, 1}, {0}, {0}, std::vector<float>(2, 1500)},
                         "Need ny >= 2 for finite differences along y"},
        BuildFailureCase{"single_node", {{0}, {0}, {0}, {1500}},
                         "Need nx >= 2 for finite differences along x"},
        BuildFailureCase{"empty_depth_list", {{0, 1}, {0, 1}, {}, {}},
                         "Need nz >= 2 for finite differences along z"}),
    [](const testing::TestParamInfo<BuildFailureCase>& case_info) { return case_info.param.name; });

TEST(FiniteDifference, ShortAxisStopsNamingIt) {
  const Grid3 grid({3, 1, 4}, 1500.0f);
  EXPECT_EQ(fatal_message([&] { finite_difference(grid, Axis::y, 1.0f); }),
            "Need ny >= 2 for finite differences along y");
}

TEST(InterleaveNodeValues, MismatchedGridStops) {
  SoundSpeedField f = build_sound_speed_field(
      make_ssp({0, 1}, {0, 1}, {0, 1}, [](float, float, float z) { return 1500.0f + z; }));
  f.d2c_dxdz = Grid3({2, 2, 3}, 0.0f);
  EXPECT_EQ(fatal_message([&] { interleave_node_values(f); }),
            "interleave_node_values: grid d2c_dxdz does not have the shape of c: 12 against 8 "
            "values");
}

}  // namespace
}  // namespace velm
