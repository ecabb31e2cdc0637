#include "rays/step_length.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ray_test_environment.h"
#include "support/test_support.h"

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
      // 1e-9 m below and rising: the surface is still ahead, however close,
      // so the floor step carries the ray onto it rather than a full step
      // through the air.
      {"surface_just_ahead", {10, 0, 1e-9f}, {0, r, -r}, 300.0f, 300.0f * 1e-6f, {}},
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

// The step as its definition reads: every plane's distance divided out, the
// seabed looked up in the walked cell with depth_at and normal_at.
float direct_step_length(const Vec3& position, const Vec3& d, float step_m,
                         const SoundSpeedField& ssp, const GridCell& cell,
                         const BathymetrySurface& bty, BathymetryCell& bty_cell) {
  float h = step_m;
  const std::vector<float>* axes[3] = {&ssp.x_ssp_m, &ssp.y_ssp_m, &ssp.z_ssp_m};
  const std::uint64_t index[3] = {cell.ix, cell.iy, cell.iz};
  for (int a = 0; a < 3; ++a) {
    if (!(std::fabs(d[a]) > 1e-9f)) continue;
    const float s = ((*axes[a])[d[a] > 0.0f ? index[a] + 1 : index[a]] - position[a]) / d[a];
    if (s > 1e-9f && s < h) h = s;
  }
  const std::vector<float>* lines[2] = {&bty.x_bty_m, &bty.y_bty_m};
  const std::uint64_t line_index[2] = {bty_cell.ix, bty_cell.iy};
  for (int a = 0; a < 2; ++a) {
    if (!(std::fabs(d[a]) > 1e-9f)) continue;
    const float s =
        ((*lines[a])[d[a] > 0.0f ? line_index[a] + 1 : line_index[a]] - position[a]) / d[a];
    if (s > 1e-9f) h = std::fmin(s, h);
  }
  const float x = position[0], y = position[1], z = position[2];
  if (d[2] < -1e-8f) {
    const float s = -z / d[2];
    if (s > 0.0f) h = std::fmin(s, h);
  }
  update_bty_cell(bty, x, y, bty_cell);
  const float depth = depth_at(bty, x, y, bty_cell);
  const std::array<float, 3> n = normal_at(bty, x, y, bty_cell);
  const float den = d[2] * n[2] + (d[1] * n[1] + d[0] * n[0]);
  if (std::fabs(den) > 1e-8f) {
    const float s = ((depth - z) * n[2]) / den;
    if (s > 1e-8f) h = std::fmin(s, h);
  }
  return std::fmax(step_m * 1e-6f, h);
}

// Steps that skip divisions and lookups (distances provably beyond h, level
// seabed cells answered from their depth floor, node lines and walks read
// from the cached cell) against the direct computation, bit for bit: a ray's
// hint carried along a walk through level and sloping seabed cells,
// sound-speed cells and the surface, with nominal steps that let every
// limit bind somewhere.
TEST(StepLength, MatchesTheDirectComputationBitForBit) {
  const NumberList xs = {-1000.0f, -300.0f, 200.0f, 1000.0f};
  const NumberList ys = {-1000.0f, 0.0f, 1000.0f};
  // Level 150 m cells for x < 200, twisted cells rising to 90 m and
  // falling to 210 m towards x = 1000.
  const auto depth = [](float x, float y) {
    return x < 1000.0f ? 150.0f : y < 0.0f ? 90.0f : y > 0.0f ? 210.0f : 150.0f;
  };
  Bathymetry b;
  b.x_bty_m = xs;
  b.y_bty_m = ys;
  for (float x : xs)
    for (float y : ys) b.z_bty_m.push_back(depth(x, y));
  const testing_env::Environment env(testing_env::make_config(
      testing_env::sampled_ssp(testing_env::axis(-1000.0f, 1000.0f, 400.0f), {-1e5f, 1e5f},
                               testing_env::axis(0.0f, 300.0f, 60.0f),
                               [](float, float, float z) { return 1500.0f + 0.01f * z; }),
      b, {0.0f, 0.0f, 0.0f}, 30.0f, 10, 100.0f, IntegrationMethod::euler));
  const float r = std::sqrt(0.5f);
  const Vec3 kDirections[] = {{0, 0, 1},        {0, 0, -1},          {1, 0, 0},
                              {0.6f, 0, 0.8f},  {-0.6f, 0.0f, -0.8f}, {r, r, 0},
                              {0.28f, -0.96f, 1e-9f}, {0.96f, 0.28f, -2e-8f},
                              {0.8f, 0.36f, 0.48f},  {-0.48f, 0.6f, 0.64f},
                              {0.0f, -r, r},     {0.3f, 0.4f, -0.866f}};
  const float kSteps[] = {1e-3f, 50.0f, 5000.0f};
  int limited = 0, nominal = 0;
  for (const Vec3& d : kDirections) {
    for (float step_m : kSteps) {
      // One ray's hints walked along a line of start points, as a tracer
      // carries them from step to step.
      SeabedHint hint{locate_bty_cell(env.bty, -1100.0f, -900.0f)};
      BathymetryCell walked = hint.cell;
      for (int i = 0; i <= 220; ++i) {
        const float t = static_cast<float>(i) / 220.0f;
        const Vec3 p = {-1100.0f + 2300.0f * t, -900.0f + 1700.0f * t,
                        i % 11 == 0 ? 1e-9f : 211.0f * static_cast<float>((i * 7) % 23) / 22.0f};
        SCOPED_TRACE(testing::Message() << "at " << p[0] << ", " << p[1] << ", " << p[2]
                                        << " step " << step_m);
        const GridCell cell = locate_cell(env.ssp, p);
        const float want = direct_step_length(p, d, step_m, env.ssp, cell, env.bty, walked);
        const float got =
            step_length(p, d, step_m, env.ssp, cell, CellCache{}, env.bty, hint);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
            << got << " against " << want;
        EXPECT_EQ(hint.cell.ix, walked.ix);
        EXPECT_EQ(hint.cell.iy, walked.iy);
        (want < step_m ? limited : nominal) += 1;
      }
    }
  }
  EXPECT_GT(limited, 100);
  EXPECT_GT(nominal, 100);
}

// Over the sloping plane of grid(), samples whose coordinates, direction or
// nominal step are NaN or infinite, each alone, against the direct
// computation bit for bit: the seabed limit's skips must let through only
// inputs for which the full test sets no limit either.
TEST(StepLength, NonFiniteInputsMatchTheDirectComputation) {
  const auto env = grid();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const GridCell cell = locate_cell(env.ssp, {10.0f, 0.0f, 250.0f});
  const Vec3 kPositions[] = {{10, 0, 250},   {10, kNaN, 250}, {10, kInf, 250}, {10, -kInf, 250},
                             {10, 0, kNaN},  {10, 0, -kInf},  {10, 0, kInf},   {kNaN, 0, 250},
                             {10, 0, 499.5f}};
  const Vec3 kDirections[] = {{0.6f, 0, 0.8f}, {0, 0, 1},    {-0.6f, 0, -0.8f},
                              {kNaN, 0, 1},    {0, 0, kInf}, {0, kInf, 0.5f}};
  for (const Vec3& p : kPositions) {
    for (const Vec3& d : kDirections) {
      for (float step_m : {50.0f, kInf, 1e-30f}) {
        SCOPED_TRACE(testing::Message() << "at " << p[0] << ", " << p[1] << ", " << p[2]
                                        << " along " << d[0] << ", " << d[1] << ", " << d[2]
                                        << " step " << step_m);
        BathymetryCell walked = locate_bty_cell(env.bty, 10.0f, 0.0f);
        SeabedHint hint{walked};
        const float want = direct_step_length(p, d, step_m, env.ssp, cell, env.bty, walked);
        const float got = step_length(p, d, step_m, env.ssp, cell, CellCache{}, env.bty, hint);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
            << got << " against " << want;
      }
    }
  }
}

// Where the ray's boxes show that nothing limits the step, step_length
// returns without the limits; it must return the bits of the limit-by-limit
// computation, and walk the hint alike, everywhere: on and a few floats
// around every face of the sound-speed clear box, the patch's step boxes,
// its node lines, the surface, the depth floor and the sloping patches'
// clear depth, with tangent components at and beyond the accepted bound,
// steps at and around the reaches, NaN and infinite points, tangents and
// steps, a patch whose cell the hint has left, and an axis whose cell does
// not keep its span.
TEST(StepLength, BoxSkipIsTheLimitByLimitStepBitForBit) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const NumberList xs = {-500.0f, 0.0f, 500.0f};
  Bathymetry twisted = testing_env::plane_seabed(xs, xs, 300.0f);
  twisted.z_bty_m = {310.0f, 290.0f, 300.0f, 280.0f, 300.0f, 330.0f, 300.0f, 305.0f, 270.0f};
  const std::pair<const char*, Bathymetry> kSeabeds[] = {
      {"level", testing_env::plane_seabed(xs, xs, 300.0f)},
      {"sloping_x", testing_env::plane_seabed(xs, xs, 300.0f, 0.05f)},
      {"sloping_y", testing_env::plane_seabed(xs, xs, 300.0f, 0.0f, -0.04f)},
      {"twisted", twisted},
      // Cell 0 on x ends on the last node: points of its span beyond it walk
      // elsewhere, so no box may admit them.
      {"unkept_x", testing_env::plane_seabed({-500.0f, 500.0f, 500.0f}, xs, 300.0f)},
  };
  const float above = std::nextafter(kTangentBound, kInf);
  const float r = std::sqrt(0.5f);
  const Vec3 kDirections[] = {{0.6f, 0, 0.8f},   {0.6f, 0, -0.8f},     {0, 0, 1},
                              {0, 0, -1},        {-kTangentBound, 0, 0}, {0, kTangentBound, 0},
                              {0, 0, kTangentBound}, {0, 0, -kTangentBound}, {above, 0, 0},
                              {0, 0, -above},    {0.48f, -0.6f, 0.64f}, {-0.48f, 0.6f, -0.64f},
                              {r, r, -0.0f},     {kNaN, 0, 1},          {0, kInf, 0},
                              {0.5f, 0.5f, -kInf}};
  const std::pair<float, float> kReaches[] = {{50.0f, 50.0f}, {7.5f, 7.5f}, {50.0f, 7.5f},
                                              {7.5f, 50.0f},  {0.0f, 0.0f}, {kNaN, kNaN},
                                              {kInf, kInf}};
  for (const auto& [name, bathymetry] : kSeabeds) {
    SCOPED_TRACE(name);
    const testing_env::Environment env(testing_env::make_config(
        testing_env::sampled_ssp(testing_env::axis(-1000.0f, 1000.0f, 250.0f), {-1e5f, 1e5f},
                                 {-300.0f, 400.0f, 1000.0f},
                                 [](float, float, float z) { return 1500.0f + 0.01f * z; }),
        bathymetry, {0.0f, 0.0f, 0.0f}, 50.0f, 10, 100.0f, IntegrationMethod::rk2));
    const Vec3 mid = {130.0f, -170.0f, 140.0f};
    std::size_t fast = 0;
    for (const auto& [cache_reach, hint_reach] : kReaches) {
      SCOPED_TRACE(testing::Message() << "reaches " << cache_reach << ", " << hint_reach);
      GridCell cell = locate_cell(env.ssp, mid);
      CellCache cache;
      cache.reach_m = cache_reach;
      sample_at(env.ssp, mid, cell, cache);
      SeabedHint built{locate_bty_cell(env.bty, mid[0], mid[1])};
      built.reach_m = hint_reach;
      const SeabedPatch& patch = seabed_patch_under(env.bty, mid[0], mid[1], built);
      SeabedHint stale = built;
      stale.cell.iy ^= 1;
      // Each axis in turn walks over the values of interest, the others
      // held at the middle.
      for (int a = 0; a < 3; ++a) {
        std::vector<float> faces = {cache.lower[a], cache.upper[a], cache.clear.lower[a],
                                    cache.clear.upper[a]};
        for (const LaneBox& box : built.step_clear) faces.insert(faces.end(), {box.lower[a], box.upper[a]});
        if (a == 0) faces.insert(faces.end(), {patch.x0, patch.x1});
        if (a == 1) faces.insert(faces.end(), {patch.y0, patch.y1});
        if (a == 2) {
          faces.insert(faces.end(), {0.0f, built.floors.depth});
          const double floor = seabed_floor_at(patch, built.floors, mid[0]);
          faces.push_back(static_cast<float>(floor - built.clear_depth));
          faces.push_back(static_cast<float>(floor));
        }
        // A box face at infinity (a side with no limit) has no floats around it.
        std::erase_if(faces, [](float f) { return !std::isfinite(f); });
        for (float v : test_support::probe_values(mid[a], faces)) {
          Vec3 p = mid;
          p[a] = v;
          for (const Vec3& d : kDirections) {
            for (float h : {cache_reach, hint_reach, std::nextafter(hint_reach, 0.0f),
                            std::nextafter(hint_reach, kInf), 0.5f * cache_reach, kNaN, kInf,
                            -1.0f}) {
              for (const SeabedHint* hint : {&built, &stale}) {
                SeabedHint boxed = *hint, limited = *hint;
                const bool skips =
                    step_length_detail::nothing_limits(p, d, h, cell, cache, boxed);
                const float got = step_length(p, d, h, env.ssp, cell, cache, env.bty, boxed);
                const float want = step_length_detail::limited_step_length(
                    p, d, h, env.ssp, cell, cache, env.bty, limited);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
                    << "axis " << a << " at " << v << ", d " << d[0] << ", " << d[1] << ", "
                    << d[2] << ", h " << h << (hint == &stale ? ", stale patch" : "");
                ASSERT_EQ(boxed.cell, limited.cell);
                ASSERT_FALSE(skips && hint == &stale);
                fast += skips ? 1 : 0;
              }
            }
          }
        }
      }
    }
    // The comparison covered the skip wherever the patch allows one.
    if (std::string(name) == "unkept_x") {
      EXPECT_EQ(fast, 0u);
    } else {
      EXPECT_GT(fast, 0u);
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
