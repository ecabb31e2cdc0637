#include "bty/step_length.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "../rays/ray_test_environment.h"

namespace velm {
namespace {

// Sound-speed planes x = 0, +-100, ... and z = -50, 50, 150, ... (none at the
// surface); bathymetry lines x = 0, +-70, ...; seabed D = 500 + 0.1 x. Every
// expected step below is the distance along the direction to the nearest of
// these, worked out by hand.
testing_env::Environment grid() {
  return testing_env::Environment(testing_env::make_config(
      testing_env::sampled_ssp(testing_env::axis(-1000.0f, 1000.0f, 100.0f), {-1e5f, 1e5f},
                               testing_env::axis(-50.0f, 2050.0f, 100.0f),
                               [](float, float, float) { return 1500.0f; }),
      testing_env::plane_seabed(testing_env::axis(-700.0f, 700.0f, 70.0f), {-1e5f, 1e5f}, 500.0f,
                                0.1f),
      {0.0f, 0.0f, 0.0f}, 30.0f, 10, 100.0f, IntegrationMethod::euler));
}

struct Case {
  const char* name;
  Vec3 position, direction;
  float step_m, expected;
  std::optional<GridCell> cell;  // hint other than the located one
};

TEST(StepLength, EndsOnTheNearestPlaneAhead) {
  const auto env = grid();
  const float r = std::sqrt(0.5f);
  const Case cases[] = {
      {"nominal", {10, 0, 250}, {0, 1, 0}, 30.0f, 30.0f, {}},
      {"sound_speed_plane", {75, 0, 250}, {1, 0, 0}, 300.0f, 25.0f, {}},
      {"bathymetry_line", {110, 0, 250}, {1, 0, 0}, 300.0f, 30.0f, {}},
      {"bathymetry_line_behind", {185, 0, 250}, {-1, 0, 0}, 300.0f, 45.0f, {}},
      {"depth_plane", {10, 0, 230}, {0, 0, -1}, 300.0f, 80.0f, {}},  // z = 150 above
      {"surface", {10, 0, 20}, {0, r, -r}, 300.0f, 20.0f / r, {}},
      // Straight down from 480 m: D(10) = 501.
      {"seabed_plane_vertical", {10, 0, 480}, {0, 0, 1}, 300.0f, 21.0f, {}},
      // Along (0.6, 0, 0.8): 480 + 0.8 s = 500 + 0.1 (10 + 0.6 s), s = 21 / 0.74.
      {"seabed_plane_oblique", {10, 0, 480}, {0.6f, 0, 0.8f}, 300.0f, 21.0f / 0.74f, {}},
      // On the plane x = 100 with the hint still in the cell below: that axis
      // imposes no limit, the bathymetry line x = 140 does.
      {"on_a_node_plane", {100, 0, 250}, {1, 0, 0}, 300.0f, 40.0f, GridCell{9, 0, 3}},
      // 1e-7 m below the surface: the surface is ahead but the floor wins.
      {"floor", {10, 0, 1e-7f}, {0, r, -r}, 30.0f, 30.0f * 1e-6f, {}},
      // 1e-9 m below, the surface is the one just left; the plane z = -50 is next.
      {"surface_just_left", {10, 0, 1e-9f}, {0, r, -r}, 300.0f, 50.0f / r, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GridCell cell = c.cell ? *c.cell : locate_cell(env.ssp, c.position);
    SeabedHint seabed{locate_bty_cell(env.bty, c.position[0], c.position[1])};
    const float h =
        step_length(c.position, c.direction, c.step_m, env.ssp, cell, CellCache{}, env.bty, seabed);
    EXPECT_NEAR(h, c.expected, 1e-5f * c.expected);
    // The node planes read from a ray's cache of the cell give the same step.
    CellCache cache;
    GridCell sampled = cell;
    sample_at(env.ssp, c.position, sampled, cache);
    if (sampled == cell) {
      EXPECT_EQ(step_length(c.position, c.direction, c.step_m, env.ssp, cell, cache, env.bty,
                            seabed),
                h);
    }
  }
}

TEST(StepLength, WalksTheBathymetryHintAndStopsOnASingleNodeAxis) {
  const auto env = grid();
  const Vec3 position = {300.0f, 0.0f, 250.0f};
  SeabedHint stale{{0, 0}};  // lines -700 and -630, behind a ray heading -x
  step_length(position, {-1, 0, 0}, 30.0f, env.ssp, locate_cell(env.ssp, position), CellCache{},
              env.bty, stale);
  EXPECT_EQ(stale.cell.ix, locate_bty_cell(env.bty, 300.0f, 0.0f).ix);

  testing_env::Environment single(testing_env::make_config(
      env.config.ssp, testing_env::plane_seabed({0.0f}, {-1e5f, 1e5f}, 500.0f), {0, 0, 0}, 30.0f,
      10, 100.0f, IntegrationMethod::euler));
  SeabedHint cell{locate_bty_cell(single.bty, 10.0f, 0.0f)};
  EXPECT_THROW(step_length({10, 0, 250}, {0, 1, 0}, 30.0f, single.ssp,
                           locate_cell(single.ssp, {10, 0, 250}), CellCache{}, single.bty, cell),
               FatalError);
}

}  // namespace
}  // namespace velm
