#include "receivers/receiver_index.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "beam/beam_influence.h"
#include "bty/bathymetry_surface.h"
#include "core/constants.h"

namespace velm {
namespace {

using namespace test_support;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(BisectAxisRange, FollowsTheBisectionRules) {
  struct Case {
    const char* name;
    std::vector<float> axis;
    float low, high;
    std::uint64_t begin, end;  // expected half-open range (begin == end: empty)
  };
  const std::array<Case, 12> cases{{
      {"inside", {0, 1, 2, 3, 4}, 0.5f, 3.5f, 1, 4},
      {"exact_ends_included", {0, 1, 2, 3, 4}, 1.0f, 3.0f, 1, 4},
      {"everything", {0, 1, 2, 3, 4}, -10.0f, 10.0f, 0, 5},
      {"below", {0, 1, 2, 3, 4}, -3.0f, -1.0f, 0, 0},
      {"above", {0, 1, 2, 3, 4}, 5.0f, 6.0f, 0, 0},
      {"between_nodes", {0, 1, 2, 3, 4}, 1.2f, 1.8f, 0, 0},
      {"low_above_high", {0, 1, 2, 3, 4}, 3.0f, 1.0f, 0, 0},
      {"empty_axis", {}, -1.0f, 1.0f, 0, 0},
      {"nan_bounds", {0, 1, 2}, kNaN, kNaN, 0, 0},
      // Duplicates equal to low are entered at the last copy (index 3).
      {"duplicates_at_low", {1, 2, 2, 2, 3}, 2.0f, 3.0f, 3, 5},
      {"single_node_hit", {7}, 7.0f, 7.0f, 0, 1},
      // An unsorted axis gives whatever the bisection finds, inside the axis.
      {"unsorted_in_bounds", {5, 1, 9, 3, 2}, 2.5f, 100.0f, 2, 5},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AxisRange r = bisect_axis_range(c.axis, c.low, c.high);
    if (c.begin == c.end) {
      EXPECT_TRUE(r.empty());
    } else {
      EXPECT_EQ(r.begin, c.begin);
      EXPECT_EQ(r.end, c.end);
    }
    EXPECT_LE(r.end, c.axis.size());
  }
}

// On an even axis the spacing finds what the bisection (and the narrowing of
// a part of the axis) finds, for bounds on nodes, between them, beyond both
// ends, infinite and NaN.
TEST(BisectAxisRange, EvenAxesGiveTheBisectionsRange) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  for (int trial = 0; trial < 20; ++trial) {
    const int n = 2 + trial * 7;
    const float origin = -300.0f + 37.0f * static_cast<float>(trial);
    const float spacing = 0.5f + static_cast<float>(trial);
    std::vector<float> axis;
    for (int i = 0; i < n; ++i) {
      axis.push_back(origin + spacing * (static_cast<float>(i) + (trial % 2 ? jitter(rng) : 0.0f)));
    }
    const EvenAxis even = even_axis(axis);
    ASSERT_TRUE(even.even);
    std::vector<float> bounds{kNaN, -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::infinity(), axis.front() - 1.0f,
                              axis.back() + 1.0f};
    for (float v : axis) bounds.insert(bounds.end(), {v, std::nextafter(v, -1e9f),
                                                      std::nextafter(v, 1e9f)});
    std::uniform_real_distribution<float> anywhere(axis.front() - 5.0f, axis.back() + 5.0f);
    for (int k = 0; k < 50; ++k) bounds.push_back(anywhere(rng));
    for (float low : bounds) {
      for (float high : {low, low + spacing, low + 10.0f * spacing, axis.back()}) {
        const AxisRange plain = bisect_axis_range(axis, low, high);
        const AxisRange fast = bisect_axis_range(axis, low, high, even);
        ASSERT_EQ(plain.empty(), fast.empty()) << low << " " << high;
        if (!plain.empty()) {
          ASSERT_EQ(plain.begin, fast.begin) << low << " " << high;
          ASSERT_EQ(plain.end, fast.end) << low << " " << high;
        }
        // Narrowing a part of the axis to the same bounds, scanned (short
        // parts), bisected (long ones) or counted from the spacing.
        const std::uint64_t size = axis.size();
        const AxisRange parts[] = {AxisRange{0, size},
                                   AxisRange{size / 3, std::min(size, size / 3 + 5)},
                                   AxisRange{size / 4, size}};
        for (const AxisRange part : parts) {
          const AxisRange scanned = narrow_axis_range(axis, part, low, high);
          const AxisRange counted = narrow_axis_range(axis, part, low, high, even);
          ASSERT_EQ(scanned.empty(), counted.empty()) << low << " " << high;
          if (!scanned.empty()) {
            ASSERT_EQ(scanned.begin, counted.begin) << low << " " << high;
            ASSERT_EQ(scanned.end, counted.end) << low << " " << high;
          }
        }
      }
    }
  }
  // Not even: a single node, a repeated node, a node more than half a spacing
  // from its place, a descending axis.
  for (const std::vector<float>& axis : std::vector<std::vector<float>>{
           {3}, {0, 1, 1, 3}, {0, 1, 2, 3, 10}, {4, 3, 2}}) {
    EXPECT_FALSE(even_axis(axis).even);
  }
}

// Random rays for the pruning proofs: a bent random walk with random Q columns
// (crossing zero now and then), frame angles, surface phases and bottom
// bounces, so every branch of the exact test is exercised.
RayTrace random_trace(std::mt19937& rng, float extent) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<float> step(0.5f, 60.0f);
  RayTrace trace;
  Vec3 pos{unit(rng) * extent, unit(rng) * extent, 100.0f + 50.0f * unit(rng)};
  Vec3 dir{unit(rng), unit(rng), 0.3f * unit(rng)};
  const int n = 2 + static_cast<int>(rng() % 40);
  float time = 0.0f;
  for (int i = 0; i < n; ++i) {
    RayState s;
    const float norm = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    s.position = pos;
    s.c = 1480.0f + 40.0f * unit(rng);
    s.slowness = {dir[0] / norm / s.c, dir[1] / norm / s.c, dir[2] / norm / s.c};
    s.frame_angle = (rng() % 3 == 0) ? 0.0f : unit(rng);
    s.travel_time = time;
    s.boundary_phase = (rng() % 4 == 0) ? kPi : 0.0f;
    s.q1 = {2e4f * unit(rng) + 1e4f, 2e3f * unit(rng)};
    s.q2 = {2e3f * unit(rng), 2e4f * unit(rng) + 1e4f};
    if (rng() % 8 == 0) {
      s.boundary_tag = BoundaryTag::seabed;
      s.boundary_c = s.c;
      s.incident_slowness = s.slowness;
      s.boundary_normal = {0.0f, 0.0f, 1.0f};
    }
    trace.push_back(s);
    const float h = (rng() % 10 == 0) ? 5e-5f : step(rng);  // some segments below 1e-4 m
    for (int a = 0; a < 3; ++a) pos[a] += h * dir[a] / norm;
    for (int a = 0; a < 3; ++a) dir[a] += 0.3f * unit(rng);
    time += h / s.c;
  }
  return trace;
}

SimulationConfig receivers(const std::string& type, std::vector<float> x, std::vector<float> y,
                           std::vector<float> z) {
  SimulationConfig config;
  config.receivers.config_type = type;
  config.receivers.x_rcvr_m = std::move(x);
  config.receivers.y_rcvr_m = std::move(y);
  config.receivers.z_rcvr_m = std::move(z);
  config.source.freq_hz = {10.0f, 250.0f};
  return config;
}

// Runs the same rays through the pruned and the plain candidate search and
// demands identical bits; returns the counters of both for a sanity check
// that pruning did prune. Under paraxial_time the beams' images in the sea
// surface and in a flat seabed at 160 m go through the search as well.
void expect_pruning_is_exact(const SimulationConfig& config, std::mt19937& rng, float extent,
                             int rays, InfluenceCounters& pruned, InfluenceCounters& plain,
                             BeamEvaluation evaluation = BeamEvaluation::axis_time) {
  FieldAccumulator indexed = build_field_accumulator(config);
  FieldAccumulator reference = indexed;
  const ReceiverIndex index = build_receiver_index(indexed.receivers);
  Bathymetry seabed;
  seabed.x_bty_m = {-1e4f, 1e4f};
  seabed.y_bty_m = {-1e4f, 1e4f};
  seabed.z_bty_m.assign(4, 160.0f);
  BathymetrySurface bty = build_bathymetry_surface(seabed);
  bty.bottom = {BottomKind::Acoustic, 1650.0f, 1.7f, 0.3f};
  const std::vector<float> omegas{kTwoPi * 10.0f, kTwoPi * 250.0f};
  for (int r = 0; r < rays; ++r) {
    RayTrace trace = random_trace(rng, extent);
    RayTrace copy = trace;
    const float elevation = 0.5f * std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
    accumulate_ray_influence(trace, indexed, bty, RayLaunch{0, 0.0f, elevation}, 0.02f, 0.03f,
                             omegas, index, &pruned, evaluation);
    accumulate_ray_influence_exhaustive(copy, reference, bty, RayLaunch{0, 0.0f, elevation}, 0.02f,
                                        0.03f, omegas, &plain, evaluation);
  }
  EXPECT_EQ(pruned.accepted, plain.accepted);
  EXPECT_TRUE(same_field_bits(indexed, reference));
}

// The same for a fan of straight rays from 100 m depth whose beams widen
// enough to reach many receivers; under paraxial_time the steep ones' images
// in the sea surface and the seabed of `bty` reach them too.
void expect_fan_is_exact(const SimulationConfig& config, const BathymetrySurface& bty,
                         InfluenceCounters& pruned, InfluenceCounters& plain,
                         BeamEvaluation evaluation = BeamEvaluation::axis_time) {
  FieldAccumulator indexed = build_field_accumulator(config);
  FieldAccumulator reference = indexed;
  const ReceiverIndex index = build_receiver_index(indexed.receivers);
  const std::vector<float> omegas{kTwoPi * 10.0f, kTwoPi * 250.0f};
  for (int a = 0; a < 72; ++a) {
    for (float elevation : {-0.2f, 0.02f, 0.25f}) {
      const float azimuth = 0.0873f * static_cast<float>(a) + 0.01f;
      RayTrace trace = straight_ray(azimuth, elevation, 1500.0f, 100.0f, 25.0f, 14);
      RayTrace copy = trace;
      const RayLaunch launch{0, azimuth, elevation};
      accumulate_ray_influence(trace, indexed, bty, launch, 0.02f, 0.03f, omegas, index, &pruned,
                               evaluation);
      accumulate_ray_influence_exhaustive(copy, reference, bty, launch, 0.02f, 0.03f, omegas,
                                          &plain, evaluation);
    }
  }
  EXPECT_EQ(pruned.accepted, plain.accepted);
  EXPECT_TRUE(same_field_bits(indexed, reference));
}

std::vector<float> random_axis(std::mt19937& rng, int n, float lo, float hi, bool sorted) {
  std::uniform_real_distribution<float> u(lo, hi);
  std::vector<float> axis(n);
  for (float& v : axis) v = u(rng);
  if (sorted) std::sort(axis.begin(), axis.end());
  return axis;
}

// Nodes within a fifth of a spacing of a linspace from lo to hi: an even axis.
std::vector<float> even_random_axis(std::mt19937& rng, int n, float lo, float hi) {
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  const float spacing = (hi - lo) / static_cast<float>(n - 1);
  std::vector<float> axis(n);
  for (int i = 0; i < n; ++i) axis[i] = lo + spacing * (static_cast<float>(i) + jitter(rng));
  return axis;
}

TEST(ReceiverIndex, GridPruningIsBitIdenticalToThePlainBox) {
  struct Case {
    const char* name;
    bool sorted;
    bool spoil;  // NaN in an axis
    bool even;   // axes on a jittered linspace
  };
  const std::array<Case, 4> cases{{{"sorted", true, false, false},
                                   {"unsorted", false, false, false},
                                   {"nan_in_axis", true, true, false},
                                   {"even", true, false, true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<float> x = random_axis(rng, 60, -300.0f, 300.0f, c.sorted);
      std::vector<float> y = random_axis(rng, 50, -300.0f, 300.0f, c.sorted);
      std::vector<float> z = random_axis(rng, 40, 0.0f, 250.0f, c.sorted);
      if (trial == 1) x = {-250, -200, -200, -200, -50, 0, 0, 75, 200};  // duplicates
      // Dense: a segment's reach spans many receivers on each axis.
      if (trial == 4) z = random_axis(rng, 400, 0.0f, 250.0f, c.sorted);
      if (c.even) {
        x = even_random_axis(rng, trial == 1 ? 2 : 60, -300.0f, 300.0f);
        y = even_random_axis(rng, 50, -300.0f, 300.0f);
        z = even_random_axis(rng, trial == 4 ? 400 : 40, 0.0f, 250.0f);
        ASSERT_TRUE(even_axis(x).even && even_axis(y).even && even_axis(z).even);
      }
      if (c.spoil) y[5] = kNaN;
      InfluenceCounters pruned, plain;
      expect_pruning_is_exact(receivers("grid", x, y, z), rng, 200.0f, 60, pruned, plain);
      if (c.sorted && !c.spoil) {
        EXPECT_LT(pruned.tested, plain.tested);
      }
    }
  }
}

// A steep ray whose beam grows far wider than a horizontal plane of
// receivers has every column within reach of every segment; the search skips
// the segments whose normal planes enclose no receiver depth as a whole, and
// must still find every receiver the others reach.
TEST(ReceiverIndex, GridPruningIsExactForSteepSegmentsOverAPlaneOfReceivers) {
  std::vector<float> x, y;
  for (int i = -10; i <= 10; ++i) {
    x.push_back(10.0f * static_cast<float>(i));
    y.push_back(10.0f * static_cast<float>(i) + 3.0f);
  }
  const SimulationConfig config = receivers("grid", x, y, {1200.0f});
  FieldAccumulator indexed = build_field_accumulator(config);
  FieldAccumulator reference = indexed;
  const ReceiverIndex index = build_receiver_index(indexed.receivers);
  const std::vector<float> omegas{kTwoPi * 10.0f, kTwoPi * 250.0f};
  InfluenceCounters pruned, plain;
  for (float azimuth : {0.3f, 2.0f}) {
    // 1.55 rad from the horizontal, 0.3 rad fan spacings: about 1 km wide
    // at the plane, 2 km down the ray.
    RayTrace trace = straight_ray(azimuth, 1.55f, 1500.0f, 100.0f, 25.0f, 80);
    RayTrace copy = trace;
    const RayLaunch launch{0, azimuth, 1.55f};
    accumulate_ray_influence(trace, indexed, BathymetrySurface{}, launch, 0.3f, 0.3f, omegas,
                             index, &pruned, BeamEvaluation::axis_time);
    accumulate_ray_influence_exhaustive(copy, reference, BathymetrySurface{}, launch, 0.3f, 0.3f,
                                        omegas, &plain, BeamEvaluation::axis_time);
  }
  EXPECT_GT(pruned.accepted, 0u);
  EXPECT_EQ(pruned.accepted, plain.accepted);
  EXPECT_TRUE(same_field_bits(indexed, reference));
}

TEST(ReceiverIndex, ArrayPruningIsBitIdenticalToTestingEveryReceiver) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE(trial);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x, y, z;
    // A scatter of receivers, a single-depth line and a few on one vertical.
    for (int i = 0; i < 1500; ++i) {
      x.push_back(300.0f * u(rng));
      y.push_back(300.0f * u(rng));
      z.push_back(trial % 2 ? 100.0f : 125.0f + 125.0f * u(rng));
    }
    for (int i = 0; i < 20; ++i) {
      x.push_back(17.0f);
      y.push_back(-40.0f);
      z.push_back(10.0f * static_cast<float>(i));
    }
    if (trial == 3) {  // receivers no geometric bound can hold
      x[3] = kNaN;
      y[7] = std::numeric_limits<float>::infinity();
      z[9] = 1e30f;
    }
    InfluenceCounters pruned, plain;
    expect_pruning_is_exact(receivers("array", x, y, z), rng, 200.0f, 60, pruned, plain);
    EXPECT_LT(pruned.tested * 5, plain.tested);
  }
}

TEST(ReceiverIndex, PruningIsBitIdenticalForTheBeamsImages) {
  // Under paraxial_time the surface and seabed images search for the mirror
  // points of the receivers with mirrored segments; the beam they share with
  // the direct search is formed only once either finds a candidate.
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x, y, z;
  for (int i = 0; i < 800; ++i) {
    x.push_back(250.0f * u(rng));
    y.push_back(250.0f * u(rng));
    z.push_back(80.0f + 80.0f * u(rng));
  }
  const std::array<SimulationConfig, 2> layouts{
      receivers("array", x, y, z), receivers("grid", random_axis(rng, 30, -250.0f, 250.0f, true),
                                             random_axis(rng, 30, -250.0f, 250.0f, true),
                                             random_axis(rng, 20, 0.0f, 160.0f, true))};
  Bathymetry seabed;
  seabed.x_bty_m = {-1e4f, 1e4f};
  seabed.y_bty_m = {-1e4f, 1e4f};
  seabed.z_bty_m.assign(4, 160.0f);
  seabed.bottom_model = AcousticBottom{1650.0f, 1.7f, 0.3f};
  const BathymetrySurface bty = build_bathymetry_surface(seabed);
  for (const SimulationConfig& config : layouts) {
    SCOPED_TRACE(config.receivers.config_type);
    InfluenceCounters pruned, plain;
    expect_pruning_is_exact(config, rng, 200.0f, 60, pruned, plain, BeamEvaluation::paraxial_time);
    expect_fan_is_exact(config, bty, pruned, plain, BeamEvaluation::paraxial_time);
    EXPECT_GT(plain.accepted, 100u);
    EXPECT_LT(pruned.tested, plain.tested);
  }
}

TEST(ReceiverIndex, ArrayPruningIsBitIdenticalOnLinesAndColumns) {
  // Layouts whose extent is flat in some axis or whose receivers stand in
  // vertical columns along lines: the cases where the extent rejection, the
  // bounded rows, the shrunken cells and the exact column depths decide.
  struct Layout {
    const char* name;
    std::vector<float> x, y, z;
  };
  Layout line{"line_along_y", {}, {}, {}};
  for (int i = 0; i <= 120; ++i) {
    line.x.push_back(0.0f);
    line.y.push_back(-300.0f + 5.0f * static_cast<float>(i));
    line.z.push_back(110.0f);
  }
  Layout polar{"polar_columns", {}, {}, {}};
  for (int bearing = 0; bearing < 4; ++bearing) {
    for (int r = 0; r <= 15; ++r) {
      for (int k = 0; k <= 10; ++k) {
        const float range = 20.0f * static_cast<float>(r);
        polar.x.push_back(bearing % 2 ? (bearing == 1 ? range : -range) : 0.0f);
        polar.y.push_back(bearing % 2 ? 0.0f : (bearing == 0 ? range : -range));
        polar.z.push_back(50.0f + 10.0f * static_cast<float>(k));
      }
    }
  }
  for (const Layout& layout : {line, polar}) {
    SCOPED_TRACE(layout.name);
    // Random rays, and a fan of straight ones from the middle of the layout
    // whose beams widen enough to reach many receivers.
    std::mt19937 rng(5);
    InfluenceCounters pruned, plain;
    const SimulationConfig config = receivers("array", layout.x, layout.y, layout.z);
    expect_pruning_is_exact(config, rng, 200.0f, 40, pruned, plain);
    expect_fan_is_exact(config, BathymetrySurface{}, pruned, plain);
    EXPECT_GT(plain.accepted, 100u);
    EXPECT_LT(pruned.tested * 5, plain.tested);
  }
}

TEST(ReceiverIndex, ArrayPruningKeepsReceiversOnTheCylinderSurface) {
  // Receivers placed at the rounding edge of the exact tests: on the end
  // planes (t = 0, 1) and at distance R (1 +- 1e-7) from the axis, where
  // single-precision rounding decides. Pruning must agree with the plain scan.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    RayTrace trace = random_trace(rng, 2000.0f);
    // The search radius of each segment as the routine forms it: half the
    // length plus four rescaled Q-column lengths (spacings 0.02 in azimuth,
    // 0.03 in elevation, launch elevation 0.1) plus the margin.
    const float c0 = trace[0].c;
    const float sigma1 = 0.03f / c0;
    const float sigma2 = 0.02f * std::fabs(std::cos(0.1f)) / c0;
    auto column = [](std::array<float, 2> q, float s) { return std::hypot(q[0] * s, q[1] * s); };
    std::vector<float> x, y, z;
    for (std::size_t j = 1; j < trace.size(); ++j) {
      const Vec3& p0 = trace[j - 1].position;
      const Vec3& p1 = trace[j].position;
      const Vec3 d{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
      const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (!(l > kMinSegmentLength_m)) continue;
      const float reach = 4.0f * std::max({column(trace[j - 1].q1, sigma1), column(trace[j].q1, sigma1),
                                           column(trace[j - 1].q2, sigma2), column(trace[j].q2, sigma2)});
      const float radius = l * 0.5f + reach + 1e-6f;
      // A horizontal unit normal of d.
      const float nl = std::hypot(d[0], d[1]);
      if (nl == 0.0f) continue;
      const Vec3 n{-d[1] / nl, d[0] / nl, 0.0f};
      for (float t : {-1e-7f, 0.0f, 0.5f, 1.0f, 1.0f + 1e-7f}) {
        for (float scale : {1.0f - 2e-7f, 1.0f - 1e-7f, 1.0f, 1.0f + 1e-7f, 1.0f + 2e-7f}) {
          x.push_back(p0[0] + t * d[0] + radius * scale * n[0]);
          y.push_back(p0[1] + t * d[1] + radius * scale * n[1]);
          z.push_back(p0[2] + t * d[2]);
        }
      }
    }
    FieldAccumulator indexed = build_field_accumulator(receivers("array", x, y, z));
    FieldAccumulator reference = indexed;
    const ReceiverIndex index = build_receiver_index(indexed.receivers);
    RayTrace copy = trace;
    const std::vector<float> omegas{kTwoPi * 10.0f, kTwoPi * 250.0f};
    accumulate_ray_influence(trace, indexed, BathymetrySurface{}, RayLaunch{0, 0.0f, 0.1f}, 0.02f,
                             0.03f, omegas, index);
    accumulate_ray_influence_exhaustive(copy, reference, BathymetrySurface{},
                                        RayLaunch{0, 0.0f, 0.1f}, 0.02f, 0.03f, omegas);
    EXPECT_TRUE(same_field_bits(indexed, reference));
  }
}

TEST(ReceiverIndex, ArrayCandidatesHoldEveryReceiverInsideTheCylinder) {
  // Every receiver within R of the segment (exact projection in [0, 1],
  // computed in double) must be a candidate, whatever rows of buckets the
  // segment's box spans: short and long segments, thin and wide radii, over
  // layouts with one row, many rows along lines, a scatter and none at all.
  struct Layout {
    const char* name;
    std::vector<Vec3> positions;
  };
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Layout scatter{"scatter", {}}, cross{"cross_of_columns", {}}, row{"one_row", {}},
      unbounded{"only_unbounded", {{kNaN, 0.0f, 0.0f}, {1e30f, 0.0f, 5.0f}}};
  for (int i = 0; i < 700; ++i) {
    scatter.positions.push_back({400 * u(rng), 400 * u(rng), 60 + 60 * u(rng)});
  }
  for (int r = -37; r <= 37; ++r) {
    for (int k = 0; k <= 6; ++k) {
      const float depth = 10.0f * static_cast<float>(k);
      cross.positions.push_back({0.0f, 11.0f * static_cast<float>(r), depth});
      cross.positions.push_back({11.0f * static_cast<float>(r), 0.0f, depth});
    }
  }
  for (int i = 0; i < 90; ++i) {
    row.positions.push_back({9.0f * static_cast<float>(i) - 400.0f, 3.0f, 30.0f});
  }
  for (const Layout& layout : {scatter, cross, row, unbounded}) {
    SCOPED_TRACE(layout.name);
    ReceiverSet set;
    set.is_array = true;
    set.receiver_positions_m = layout.positions;
    const ReceiverIndex index = build_receiver_index(set);
    std::vector<const IndexedReceiver*> candidates;
    for (int trial = 0; trial < 400; ++trial) {
      const Vec3 p0{450 * u(rng), 450 * u(rng), 60 + 80 * u(rng)};
      const float length = trial % 3 == 0 ? 600.0f : 40.0f;
      const Vec3 p1{p0[0] + length * u(rng), p0[1] + length * u(rng),
                    p0[2] + 0.2f * length * u(rng)};
      const Vec3 d{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
      const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const float radius = l * 0.5f + (trial % 2 ? 2.0f : 150.0f) * (1.0f + u(rng));
      array_candidates(index, SegmentQuery{p0, p1, d, l, radius}, candidates);
      for (std::uint64_t i = 0; i < layout.positions.size(); ++i) {
        const Vec3& r = layout.positions[i];
        double w[3], dd[3], wd = 0.0, dd2 = 0.0;
        for (int a = 0; a < 3; ++a) {
          w[a] = double{r[a]} - p0[a];
          dd[a] = d[a];
          wd += w[a] * dd[a];
          dd2 += dd[a] * dd[a];
        }
        const double t = wd / dd2;
        double dist2 = 0.0;
        for (int a = 0; a < 3; ++a) dist2 += (w[a] - t * dd[a]) * (w[a] - t * dd[a]);
        const bool inside = t >= 0.0 && t <= 1.0 && dist2 <= double{radius} * radius;
        const bool listed = std::any_of(candidates.begin(), candidates.end(),
                                        [&](const IndexedReceiver* c) { return c->id == i; });
        if (inside || !(std::fabs(r[0]) <= kMaxIndexedCoordinate_m)) {  // NaN included
          EXPECT_TRUE(listed) << "receiver " << i << " trial " << trial;
        }
      }
    }
  }
}

TEST(ReceiverIndex, BucketsHoldEveryReceiverOnce) {
  ReceiverSet set;
  set.is_array = true;
  set.receiver_positions_m = std::vector<Vec3>{
      {0, 0, 0}, {10, 0, 5}, {10, 10, 5}, {kNaN, 0, 0}, {3, 3, 3}, {3, 3, 3}, {1e20f, 0, 0}};
  const ReceiverIndex index = build_receiver_index(set);
  EXPECT_EQ(index.receiver_count, 7u);
  EXPECT_EQ(index.entries.size(), 5u);
  ASSERT_EQ(index.unbounded.size(), 2u);
  EXPECT_EQ(index.unbounded[0].id, 3u);
  EXPECT_EQ(index.unbounded[1].id, 6u);
  EXPECT_EQ(index.bucket_start.back(), 5u);
}

}  // namespace
}  // namespace velm
