#include "beam/beam_influence.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "rays/trace_ray.h"
#include "reflect/bottom_reflection.h"
#include "ssp/sound_speed_field.h"
#include "support/test_support.h"

namespace velm {
namespace {

using namespace test_support;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Structural traces run along +y at depth 100 m with c = 1024 m/s and raw
// Q = c I. With both fan spacings 1 rad and launch elevation 0 the beam
// normalisation scales Q by 1/c exactly (a power of two), so the rescaled Q
// is the identity, det Q = 1, the beam coordinates are the plain offsets and
// the on-axis amplitude is c K = 1 / (2 pi).
constexpr float kC = 1024.0f;
constexpr float kDepth = 100.0f;
constexpr float kUnitSpacing = 1.0f;
constexpr double kOnAxisAmplitude = 1.0 / (2.0 * 3.14159265358979);

RayState line_sample(float y) {
  RayState s;
  s.position = {0.0f, y, kDepth};
  s.slowness = {0.0f, 1.0f / kC, 0.0f};
  s.c = kC;
  s.travel_time = y / kC;
  s.p1 = {1.0f, 0.0f};
  s.p2 = {0.0f, 1.0f};
  s.q1 = {kC, 0.0f};
  s.q2 = {0.0f, kC};
  return s;
}

RayTrace line_trace(const std::vector<float>& ys) {
  RayTrace trace;
  for (float y : ys) trace.push_back(line_sample(y));
  return trace;
}

SimulationConfig receiver_config(const std::string& type, std::vector<float> x, std::vector<float> y,
                                 std::vector<float> z, std::size_t frequencies) {
  SimulationConfig config;
  config.receivers.config_type = type;
  config.receivers.x_rcvr_m = std::move(x);
  config.receivers.y_rcvr_m = std::move(y);
  config.receivers.z_rcvr_m = std::move(z);
  config.source.freq_hz.assign(frequencies, 1.0f);
  return config;
}

FieldAccumulator array_accumulator(const std::vector<Vec3>& points, std::size_t frequencies) {
  std::vector<float> x, y, z;
  for (const Vec3& p : points) {
    x.push_back(p[0]);
    y.push_back(p[1]);
    z.push_back(p[2]);
  }
  return build_field_accumulator(receiver_config("array", x, y, z, frequencies));
}

BathymetrySurface rigid_surface() { return BathymetrySurface{}; }

BathymetrySurface sand_surface() {
  BathymetrySurface bty;
  bty.bottom = {BottomKind::Acoustic, 1700.0f, 1.8f, 0.5f};
  bty.water_density_g_cm3 = 1.0f;
  return bty;
}

void run_line(RayTrace trace, FieldAccumulator& acc, const std::vector<float>& omegas,
              const BathymetrySurface& bty = rigid_surface()) {
  const ReceiverIndex index = build_receiver_index(acc.receivers);
  accumulate_ray_influence(trace, acc, bty, RayLaunch{}, kUnitSpacing, kUnitSpacing, omegas, index);
}

std::complex<float> pressure(const FieldAccumulator& acc, std::size_t k, std::size_t i) {
  const Complex32 p = pressure_of(acc)(k, i, 0, 0);
  return {p.re, p.im};
}

TEST(BeamInfluence, FewerThanTwoSamplesLeaveEverythingUntouched) {
  for (std::size_t samples : {0u, 1u}) {
    SCOPED_TRACE(samples);
    FieldAccumulator acc = array_accumulator({{0.0f, 0.0f, kDepth}}, 1);
    const FieldAccumulator fresh = acc;
    RayTrace trace = line_trace(std::vector<float>(samples, 0.0f));
    const RayTrace before = trace;
    const ReceiverIndex index = build_receiver_index(acc.receivers);
    accumulate_ray_influence(trace, acc, rigid_surface(), RayLaunch{}, 1.0f, 1.0f, {1.0f}, index);
    EXPECT_TRUE(same_field_bits(acc, fresh));
    if (samples == 1) {
      EXPECT_EQ(trace[0].q1, before[0].q1);  // not even the normalisation runs
      EXPECT_EQ(trace[0].amplitude, before[0].amplitude);
    }
  }
}

// A requested stop is read before the first segment: the ray is abandoned
// and its beam reaches no receiver; a flag not raised changes no bit.
TEST(BeamInfluence, RequestedStopAbandonsTheRay) {
  const std::vector<Vec3> points{{0.0f, 5.0f, kDepth}, {0.5f, 15.0f, kDepth}};
  FieldAccumulator plain = array_accumulator(points, 1);
  run_line(line_trace({0.0f, 10.0f, 20.0f}), plain, {0.0f});
  std::atomic<bool> raised{false};
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    raised = stop;
    FieldAccumulator acc = array_accumulator(points, 1);
    RayTrace trace = line_trace({0.0f, 10.0f, 20.0f});
    accumulate_ray_influence(trace, acc, rigid_surface(), RayLaunch{}, kUnitSpacing, kUnitSpacing,
                             {0.0f}, build_receiver_index(acc.receivers), nullptr,
                             BeamEvaluation::axis_time, StopRequest{&raised});
    for (std::size_t i = 0; i < points.size(); ++i) {
      const std::complex<float> expected = stop ? std::complex<float>{} : pressure(plain, 0, i);
      EXPECT_EQ(pressure(acc, 0, i), expected) << i;
    }
  }
  EXPECT_NE(pressure(plain, 0, 0), std::complex<float>{});
}

TEST(BeamInfluence, ReceiverOnSharedSampleCountsOnce) {
  // On the axis at y = 10: t = 1 of the first segment and t = 0 of the
  // second. Both see the same point of the same beam, so the free-field value
  // 1/(2 pi) (g = 1, det Q = 1) must arrive once, not twice.
  FieldAccumulator acc = array_accumulator({{0.0f, 10.0f, kDepth}}, 1);
  run_line(line_trace({0.0f, 10.0f, 20.0f}), acc, {0.0f});
  EXPECT_NEAR(pressure(acc, 0, 0).real(), kOnAxisAmplitude, 1e-6);
  EXPECT_EQ(pressure(acc, 0, 0).imag(), 0.0f);
  EXPECT_EQ(delay_of(acc)(0, 0, 0), 10.0f / kC);
  EXPECT_NEAR(amplitude_of(acc)(0, 0, 0), kOnAxisAmplitude, 1e-7);
}

TEST(BeamInfluence, ReceiverOnAReflectionSampleGetsIncidentAndReflectedBeams) {
  // At a surface reflection point the incident and the reflected beam are
  // two beams; their phases differ by pi, so the pressure-release surface
  // cancels them (at zero frequency the sum is exactly zero).
  FieldAccumulator acc = array_accumulator({{0.0f, 10.0f, kDepth}}, 1);
  RayTrace trace = line_trace({0.0f, 10.0f, 20.0f});
  for (std::size_t i = 1; i < trace.size(); ++i) {
    trace[i].surface_hits = 1;
    trace[i].boundary_phase = 3.1415927f;
  }
  run_line(std::move(trace), acc, {0.0f});
  EXPECT_NEAR(pressure(acc, 0, 0).real(), 0.0, 1e-6);
}

TEST(BeamInfluence, ReceiversBeyondTheEndsGetNothing) {
  FieldAccumulator acc = array_accumulator(
      {{0.0f, -0.5f, kDepth}, {0.3f, -1.0f, kDepth + 0.2f}, {0.0f, 20.5f, kDepth}, {0.0f, 5.0f, kDepth}},
      1);
  run_line(line_trace({0.0f, 10.0f, 20.0f}), acc, {100.0f});
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(delay_of(acc)(i, 0, 0), kInf);
    EXPECT_EQ(pressure(acc, 0, i), std::complex<float>(0.0f, 0.0f));
  }
  EXPECT_NE(delay_of(acc)(3, 0, 0), kInf);  // the control receiver beside the ray is reached
}

// Bottom factor of one bounce sample, as the reflection coefficient gives it.
RayState with_bounce(RayState s) {
  s.boundary_tag = BoundaryTag::seabed;
  s.boundary_c = 1500.0f;
  s.incident_slowness = {0.0f, 0.0005f, 0.0004f};
  s.boundary_normal = {0.0f, 0.0f, 1.0f};
  return s;
}

std::complex<float> reflection(const RayState& bounce, float omega) {
  const BathymetrySurface bty = sand_surface();
  const Complex32 r = bottom_reflection_coefficient(bty.bottom, bty.water_density_g_cm3,
                                                    bounce.boundary_c, bounce.incident_slowness,
                                                    bounce.boundary_normal, omega);
  return {r.re, r.im};
}

TEST(BeamInfluence, BounceWeightsOnlyTheSegmentsAfterIt) {
  // Receivers on the axis in segments 1, 2 and 3 of a four-sample trace; each
  // bounce sample multiplies the later segments by its reflection coefficient
  // R (compared with a rigid run of the same trace, where every R is 1).
  struct Case {
    const char* name;
    std::vector<std::size_t> bounces;
    std::array<int, 3> factors;  // powers of R expected in segments 1..3
  };
  const std::array<Case, 6> cases{{
      {"none", {}, {0, 0, 0}},
      {"first_sample_never_read", {0}, {0, 0, 0}},
      {"sample_1", {1}, {0, 1, 1}},
      {"sample_2", {2}, {0, 0, 1}},
      {"samples_1_and_2", {1, 2}, {0, 1, 2}},
      {"last_sample_changes_nothing", {3}, {0, 0, 0}},
  }};
  const std::vector<float> omegas{628.31854f, 1884.9556f};
  const std::vector<Vec3> points{{0.0f, 5.0f, kDepth}, {0.0f, 15.0f, kDepth}, {0.0f, 25.0f, kDepth}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RayTrace trace = line_trace({0.0f, 10.0f, 20.0f, 30.0f});
    for (std::size_t b : c.bounces) trace[b] = with_bounce(trace[b]);
    FieldAccumulator rigid = array_accumulator(points, omegas.size());
    FieldAccumulator sand = array_accumulator(points, omegas.size());
    run_line(trace, rigid, omegas, rigid_surface());
    run_line(trace, sand, omegas, sand_surface());
    for (std::size_t k = 0; k < omegas.size(); ++k) {
      const std::complex<float> r = reflection(with_bounce(line_sample(0.0f)), omegas[k]);
      ASSERT_GT(std::abs(r - 1.0f), 0.1f);  // the sand bottom really reflects partially
      for (std::size_t i = 0; i < 3; ++i) {
        const std::complex<float> expected = pressure(rigid, k, i) * std::pow(r, c.factors[i]);
        EXPECT_LT(std::abs(pressure(sand, k, i) - expected), 1e-6f * std::abs(expected))
            << "frequency " << k << " receiver " << i;
      }
    }
  }
}

// A named change of one sample of a trace, for tables of cases.
struct SampleChange {
  const char* name;
  std::function<void(RayState&)> change;
};

// Same bit pattern, so -0 differs from +0.
void expect_same_bits(const Complex32& got, const Complex32& expected) {
  EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " against " << expected;
}

TEST(BeamInfluence, EachOfTwoBouncesTakesItsOwnCoefficients) {
  // Bounces on samples 1 and 2; the second repeats the first or differs in
  // one input of the coefficient. The receiver on segment 3 must carry
  // exactly R1 R2, each R from its own bounce's inputs, at every frequency.
  const std::array<SampleChange, 6> cases{{
      {"repeat", [](RayState&) {}},
      {"sound_speed", [](RayState& s) { s.boundary_c = 1520.0f; }},
      {"slowness_across", [](RayState& s) { s.incident_slowness[0] = 0.0001f; }},
      {"slowness_down", [](RayState& s) { s.incident_slowness[2] = 0.0003f; }},
      {"normal_tilted", [](RayState& s) { s.boundary_normal = {0.2f, 0.0f, 1.0f}; }},
      {"normal_tilted_along", [](RayState& s) { s.boundary_normal = {0.0f, 0.3f, 1.0f}; }},
  }};
  const std::vector<float> omegas{628.31854f, 1884.9556f};
  const std::vector<Vec3> points{{0.0f, 25.0f, kDepth}};
  const BathymetrySurface bty = sand_surface();
  for (const SampleChange& c : cases) {
    SCOPED_TRACE(c.name);
    RayTrace trace = line_trace({0.0f, 10.0f, 20.0f, 30.0f});
    trace[1] = with_bounce(trace[1]);
    trace[2] = with_bounce(trace[2]);
    c.change(trace[2]);
    FieldAccumulator rigid = array_accumulator(points, omegas.size());
    FieldAccumulator sand = array_accumulator(points, omegas.size());
    run_line(trace, rigid, omegas, rigid_surface());
    run_line(trace, sand, omegas, bty);
    for (std::size_t k = 0; k < omegas.size(); ++k) {
      SCOPED_TRACE(k);
      Complex32 factor{1.0f, 0.0f};
      for (std::size_t b : {1u, 2u}) {
        factor = factor * bottom_reflection_coefficient(
                              bty.bottom, bty.water_density_g_cm3, trace[b].boundary_c,
                              trace[b].incident_slowness, trace[b].boundary_normal, omegas[k]);
      }
      // The rigid run's pressure is the bare term: both its parts are
      // non-zero, so its factor 1 + 0i leaves every bit of it.
      const Complex32 term = pressure_of(rigid)(k, 0, 0, 0);
      ASSERT_NE(term.re, 0.0f);
      ASSERT_NE(term.im, 0.0f);
      expect_same_bits(pressure_of(sand)(k, 0, 0, 0), term * factor);
    }
  }
}

TEST(BeamInfluence, EachSegmentTakesTheNormalsOfItsOwnEndSample) {
  // Two segments that both reach a receiver beside the axis; the second
  // one's end sample differs from the first one's in one input of the frame
  // (or in none). The receiver beside segment 2 must get exactly what a
  // trace of segment 2 alone gives it.
  const std::array<SampleChange, 4> cases{{
      {"same_frame", [](RayState&) {}},
      {"frame_angle", [](RayState& s) { s.frame_angle = 0.3f; }},
      {"sound_speed", [](RayState& s) { s.c = 1100.0f; }},
      {"slowness", [](RayState& s) { s.slowness[0] = 0.2f / kC; }},
  }};
  const std::vector<Vec3> points{{0.3f, 5.0f, kDepth + 0.2f}, {0.3f, 15.0f, kDepth + 0.2f}};
  for (const SampleChange& c : cases) {
    SCOPED_TRACE(c.name);
    RayTrace trace = line_trace({0.0f, 10.0f, 20.0f});
    // An elliptic beam, whose weight at the receiver turns with the frame.
    for (RayState& s : trace) s.q1 = {2.0f * kC, 0.0f};
    c.change(trace[2]);
    FieldAccumulator whole = array_accumulator(points, 1);
    FieldAccumulator alone = array_accumulator(points, 1);
    run_line(trace, whole, {628.31854f});
    run_line({trace[1], trace[2]}, alone, {628.31854f});
    ASSERT_NE(delay_of(whole)(0, 0, 0), kInf);  // segment 1 formed its beam first
    ASSERT_NE(pressure_of(alone)(0, 1, 0, 0), Complex32{});
    expect_same_bits(pressure_of(whole)(0, 1, 0, 0), pressure_of(alone)(0, 1, 0, 0));
  }
}

TEST(BeamInfluence, ShortSegmentContributesNothingButItsBounceCounts) {
  // Segment 2 is 5e-5 m long (below the 1e-4 m minimum) and ends on a bounce.
  RayTrace trace = line_trace({0.0f, 10.0f, 10.00005f, 20.0f});
  trace[2] = with_bounce(trace[2]);
  const std::vector<Vec3> points{{0.0f, 10.000025f, kDepth}, {0.0f, 15.0f, kDepth}};
  FieldAccumulator rigid = array_accumulator(points, 1);
  FieldAccumulator sand = array_accumulator(points, 1);
  run_line(trace, rigid, {628.31854f}, rigid_surface());
  run_line(trace, sand, {628.31854f}, sand_surface());
  EXPECT_EQ(delay_of(sand)(0, 0, 0), kInf);  // only the short segment spans it
  const std::complex<float> r = reflection(trace[2], 628.31854f);
  EXPECT_LT(std::abs(pressure(sand, 0, 1) - pressure(rigid, 0, 1) * r),
            1e-6f * std::abs(pressure(rigid, 0, 1)));
}

TEST(BeamInfluence, EarliestArrivalKeepsTheMinimumAndBreaksTiesByLargerMagnitude) {
  // Receiver on the middle sample, 10 m along the ray: the first segment
  // reaches it at its end (t = 1) with T = S1.travel_time exactly, the second
  // shares that sample and adds nothing; A = 1 / (2 pi) from the first run.
  RayTrace base = line_trace({-10.0f, 0.0f, 10.0f});
  base[0].travel_time = 1.0f - 10.0f / kC;
  base[1].travel_time = 1.0f;
  base[2].travel_time = 1.0f + 10.0f / kC;
  FieldAccumulator probe = array_accumulator({{0.0f, 0.0f, kDepth}}, 0);
  run_line(base, probe, {});
  const float t = delay_of(probe)(0, 0, 0);
  const float a = amplitude_of(probe)(0, 0, 0);
  ASSERT_EQ(t, 1.0f);
  ASSERT_NEAR(a, kOnAxisAmplitude, 1e-7);
  EXPECT_EQ(pressure_of(probe).size(), 0u);  // no frequencies: only the arrival is kept

  struct Case {
    const char* name;
    float delay_before, amplitude_before;
    float delay_after, amplitude_after;
  };
  const std::array<Case, 6> cases{{
      {"later_delay_replaced", 2.0f, 5.0f, t, a},
      {"earlier_delay_kept", 0.5f, 0.0f, 0.5f, 0.0f},
      {"tie_smaller_magnitude_replaced", t, -0.1f, t, a},
      {"tie_larger_magnitude_kept", t, -0.2f, t, -0.2f},
      {"tie_equal_magnitude_kept", t, -a, t, -a},
      {"nan_delay_never_replaced", kNaN, 0.3f, kNaN, 0.3f},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldAccumulator acc = array_accumulator({{0.0f, 0.0f, kDepth}}, 1);
    delay_of(acc)(0, 0, 0) = c.delay_before;
    amplitude_of(acc)(0, 0, 0) = c.amplitude_before;
    run_line(base, acc, {3.0f});
    if (std::isnan(c.delay_after)) {
      EXPECT_TRUE(std::isnan(delay_of(acc)(0, 0, 0)));
    } else {
      EXPECT_EQ(delay_of(acc)(0, 0, 0), c.delay_after);
    }
    EXPECT_EQ(amplitude_of(acc)(0, 0, 0), c.amplitude_after);
    EXPECT_NE(pressure(acc, 0, 0), std::complex<float>(0.0f, 0.0f));  // the sum always grows
  }

  // A zero-amplitude beam has spread without bound: its time is no arrival,
  // and the delay stays +infinity.
  RayTrace silent = base;
  silent[1].amplitude = 0.0f;
  FieldAccumulator acc = array_accumulator({{0.0f, 0.0f, kDepth}}, 1);
  run_line(silent, acc, {3.0f});
  EXPECT_EQ(delay_of(acc)(0, 0, 0), kInf);
  EXPECT_EQ(amplitude_of(acc)(0, 0, 0), 0.0f);
}

TEST(BeamInfluence, PhaseCollectsSurfaceCausticsAndTheInSegmentCaustic) {
  // Q11 runs from +c to -c over segment 1 and stays -c after it, so det Q
  // crosses zero at t = 0.5 of segment 1. With omega = 0 the pressure is
  // A e^{-i phi}: phase 0 before the crossing, -pi/2 past it and in segment 2
  // (whose start carries the caustic phase). A surface phase pi on the start
  // sample adds pi to the same receivers.
  struct Case {
    const char* name;
    float y;
    float surface_phase;
    float expected_phi;
  };
  const std::array<Case, 6> cases{{
      {"before_crossing", 2.5f, 0.0f, 0.0f},
      {"past_crossing", 7.5f, 0.0f, kHalfPi},
      {"next_segment", 15.0f, 0.0f, kHalfPi},
      {"before_crossing_after_surface", 2.5f, kPi, kPi},
      {"past_crossing_after_surface", 7.5f, kPi, kPi + kHalfPi},
      {"next_segment_after_surface", 15.0f, kPi, kPi + kHalfPi},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RayTrace trace = line_trace({0.0f, 10.0f, 20.0f});
    trace[1].q1 = {-kC, 0.0f};
    trace[2].q1 = {-kC, 0.0f};
    for (RayState& s : trace) s.boundary_phase = c.surface_phase;
    FieldAccumulator acc = array_accumulator({{0.0f, c.y, kDepth}}, 1);
    run_line(trace, acc, {0.0f});
    const std::complex<float> p = pressure(acc, 0, 0);
    ASSERT_GT(std::abs(p), 0.0f);
    EXPECT_NEAR(std::remainder(-std::arg(p) - c.expected_phi, 2.0 * kPi), 0.0, 1e-6);
  }
}

TEST(BeamInfluence, GridReceiverInTheWidenedBoxButBeyondTheRadiusGetsNothing) {
  // Segment y 0 -> 10, rescaled Q = I: R = 5 + 4 + 1e-6. The corner point
  // (8, 5, 108) lies inside the box widened by R but 11.3 m from the axis;
  // (0, 5, 102) is inside the beam (two widths out: it gets pressure, but
  // lies beyond the core that competes for the earliest arrival).
  FieldAccumulator acc = build_field_accumulator(
      receiver_config("grid", {0.0f, 8.0f}, {5.0f}, {kDepth + 2.0f, kDepth + 8.0f}, 1));
  RayTrace trace = line_trace({0.0f, 10.0f});
  RayTrace copy = trace;
  FieldAccumulator plain = acc;
  InfluenceCounters counters;
  accumulate_ray_influence_exhaustive(copy, plain, rigid_surface(), RayLaunch{}, kUnitSpacing,
                                      kUnitSpacing, {1.0f}, &counters);
  EXPECT_EQ(counters.tested, 4u);  // all four points are in the box
  EXPECT_EQ(delay_of(plain)(1, 0, 1), kInf);
  EXPECT_EQ(pressure_of(plain)(0, 1, 0, 1), (Complex32{}));
  EXPECT_NE(pressure_of(plain)(0, 0, 0, 0), (Complex32{}));
  run_line(trace, acc, {1.0f});
  EXPECT_TRUE(same_field_bits(acc, plain));
}

TEST(BeamInfluence, VerticalRayStaysFinite) {
  // A ray going exactly straight down has no horizontal heading; its beam
  // normals still come out finite and so does the field beside it.
  RayTrace trace = line_trace({0.0f, 10.0f, 20.0f});
  for (std::size_t i = 0; i < trace.size(); ++i) {
    trace[i].position = {0.0f, 0.0f, 10.0f * static_cast<float>(i)};
    trace[i].slowness = {0.0f, 0.0f, 1.0f / kC};
  }
  FieldAccumulator acc = array_accumulator({{0.5f, 0.3f, 12.0f}}, 1);
  run_line(trace, acc, {100.0f});
  EXPECT_TRUE(std::isfinite(std::abs(pressure(acc, 0, 0))));
  EXPECT_GT(std::abs(pressure(acc, 0, 0)), 0.0f);
}

TEST(BeamInfluence, NonFiniteInputsDoNotCrashAndMatchThePlainScan) {
  struct Case {
    const char* name;
    void (*spoil)(RayTrace&, std::vector<Vec3>&);
  };
  const std::array<Case, 5> cases{{
      {"nan_receiver", [](RayTrace&, std::vector<Vec3>& p) { p[1][0] = kNaN; }},
      {"infinite_receiver", [](RayTrace&, std::vector<Vec3>& p) { p[1][2] = kInf; }},
      {"nan_position", [](RayTrace& t, std::vector<Vec3>&) { t[2].position[1] = kNaN; }},
      {"nan_q", [](RayTrace& t, std::vector<Vec3>&) { t[1].q2[1] = kNaN; }},
      {"nan_travel_time", [](RayTrace& t, std::vector<Vec3>&) { t[1].travel_time = kNaN; }},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RayTrace trace = line_trace({0.0f, 10.0f, 20.0f, 30.0f});
    std::vector<Vec3> points{{0.0f, 5.0f, kDepth}, {0.5f, 15.0f, kDepth}, {0.0f, 25.0f, kDepth + 1.0f}};
    c.spoil(trace, points);
    FieldAccumulator indexed = array_accumulator(points, 2);
    FieldAccumulator plain = indexed;
    RayTrace copy = trace;
    run_line(trace, indexed, {0.0f, 300.0f});
    accumulate_ray_influence_exhaustive(copy, plain, rigid_surface(), RayLaunch{}, kUnitSpacing,
                                        kUnitSpacing, {0.0f, 300.0f});
    EXPECT_TRUE(same_field_bits(indexed, plain));
  }
}

TEST(BeamInfluence, BrokenInvariantsAreFatal) {
  FieldAccumulator no_positions = array_accumulator({{0.0f, 5.0f, kDepth}}, 1);
  no_positions.receivers.receiver_positions_m.reset();
  RayTrace trace = line_trace({0.0f, 10.0f});
  EXPECT_EQ(test_support::fatal_message([&] {
              accumulate_ray_influence_exhaustive(trace, no_positions, rigid_surface(), RayLaunch{},
                                                  1.0f, 1.0f, {1.0f});
            }),
            "receiver_positions_m must be Some in array mode");
  FieldAccumulator acc = array_accumulator({{0.0f, 5.0f, kDepth}}, 2);
  EXPECT_THROW(run_line(line_trace({0.0f, 10.0f}), acc, {1.0f}), FatalError);  // F = 1 vs 2
  const ReceiverIndex other = build_receiver_index(
      array_accumulator({{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}, 2).receivers);
  RayTrace again = line_trace({0.0f, 10.0f});
  EXPECT_THROW(accumulate_ray_influence(again, acc, rigid_surface(), RayLaunch{}, 1.0f, 1.0f,
                                        {1.0f, 2.0f}, other),
               FatalError);
}

// Free field: straight rays of a homogeneous medium, exactly what the tracer
// produces there: position s t, slowness t / c, P = I, Q = c s I and travel
// time s / c for a unit launch direction t. The Gaussian-beam sum of a dense
// fan must give the point-source field e^{i omega r / c} / r.
RayTrace free_field_ray(float azimuth, float elevation, float c, float step, int steps) {
  return test_support::straight_ray(azimuth, elevation, c, 2000.0f, step, steps);
}

// One fan for the free-field checks: 0.5 deg in elevation (20..40 deg) and
// azimuth (30..50 deg) from a source at 2000 m depth, around receivers
// 500..1500 m away; `trace_of` gives the ray of one launch pair.
void free_field_fan(const std::function<RayTrace(float, float)>& trace_of) {
  // Tolerances:
  // - |p| r: the beams' Gaussians sum to 2 pi per unit spacing to within 1e-8,
  //   but the cut-off |xi1| + |xi2| <= 4 drops about 1 % of the weight, and at
  //   50 Hz the off-axis beams' shorter foot-point times (k r dtheta^2 / 2 <
  //   0.02 rad) blur the phase slightly: |p| r in [0.98, 1.005] (-0.18 to +0.04 dB).
  // - phase at 50 Hz: within 0.03 rad of omega r / c (that same blur).
  // - earliest delay: the foot point of a beam at angle delta off the
  //   receiver lies at r cos(delta), and beams reach out to delta ~ 4 x 0.5
  //   deg, so r/c (1 - 7e-4) <= T <= r / c.
  // The last receiver lies on a fan ray, but not on one of its samples (a
  // receiver on a sample is reached by both segments sharing it, and then
  // the on-axis beam counts twice).
  constexpr float c = 1500.0f;
  const float d = 0.5f * kDegToRad;
  const std::vector<float> omegas{0.0f, kTwoPi * 50.0f};
  struct Receiver {
    float azimuth_deg, elevation_deg, range_m;
  };
  const std::array<Receiver, 4> receivers{{{40.3f, 30.2f, 1000.0f},
                                           {37.0f, 27.9f, 500.0f},
                                           {43.1f, 33.3f, 1500.0f},
                                           {40.0f, 30.0f, 810.0f}}};
  std::vector<Vec3> points;
  for (const Receiver& r : receivers) {
    const float az = r.azimuth_deg * kDegToRad, el = r.elevation_deg * kDegToRad;
    points.push_back({r.range_m * std::cos(el) * std::sin(az), r.range_m * std::cos(el) * std::cos(az),
                      2000.0f + r.range_m * std::sin(el)});
  }
  FieldAccumulator acc = array_accumulator(points, omegas.size());
  const ReceiverIndex index = build_receiver_index(acc.receivers);
  for (int ie = 0; ie <= 40; ++ie) {
    for (int ia = 0; ia <= 40; ++ia) {
      const float el = (20.0f + 0.5f * static_cast<float>(ie)) * kDegToRad;
      const float az = (30.0f + 0.5f * static_cast<float>(ia)) * kDegToRad;
      RayTrace trace = trace_of(az, el);
      accumulate_ray_influence(trace, acc, rigid_surface(), RayLaunch{0, 0.0f, el}, d, d, omegas,
                               index);
    }
  }
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    SCOPED_TRACE(i);
    const float r = receivers[i].range_m;
    EXPECT_NEAR(pressure(acc, 0, i).imag(), 0.0f, 1e-9f);
    for (std::size_t k = 0; k < omegas.size(); ++k) {
      const std::complex<float> p = pressure(acc, k, i);
      EXPECT_GE(std::abs(p) * r, 0.98f) << "frequency " << k;
      EXPECT_LE(std::abs(p) * r, 1.005f) << "frequency " << k;
      EXPECT_NEAR(std::remainder(std::arg(p) - omegas[k] * r / c, 2.0 * kPi), 0.0, 0.03);
    }
    EXPECT_LE(delay_of(acc)(i, 0, 0), r / c * (1.0f + 1e-6f));
    EXPECT_GE(delay_of(acc)(i, 0, 0), r / c * (1.0f - 7e-4f));
  }
}

TEST(BeamInfluence, FreeFieldFanOfStraightRaysGivesOneOverRAndStraightLineDelay) {
  free_field_fan([](float az, float el) { return free_field_ray(az, el, 1500.0f, 25.0f, 80); });
}

TEST(BeamInfluence, FreeFieldFanFromTheTracerGivesOneOverRAndStraightLineDelay) {
  // Isovelocity water 5 km deep; the receivers stay over 1 km from both
  // boundaries, and the rays stop at 1500 m range, before either.
  SimulationConfig config;
  config.ssp = {{-1e5f, 1e5f}, {-1e5f, 1e5f}, {0.0f, 5000.0f},
                std::vector<float>(8, 1500.0f)};
  config.bathymetry.x_bty_m = {-1e5f, 1e5f};
  config.bathymetry.y_bty_m = {-1e5f, 1e5f};
  config.bathymetry.z_bty_m = {5000.0f, 5000.0f, 5000.0f, 5000.0f};
  config.source.position = {0.0f, 0.0f, 2000.0f};
  config.beam.step_m = 25.0f;
  config.beam.max_steps = 1000;
  config.beam.max_range_m = 1500.0f;
  const SoundSpeedField ssp = build_sound_speed_field(config.ssp);
  const BathymetrySurface bty = build_bathymetry_surface(config.bathymetry);
  free_field_fan([&](float az, float el) { return trace_ray(az, el, config, ssp, bty); });
}

// The vertical-plane beam (docs/vertical-plane.md): one azimuth of straight
// rays, 0.5 deg in elevation, each integrated over the azimuths around it,
// must give the point source's e^{i omega r / c} / r in its plane. The
// integral across the plane is exact, so only the elevation sum's cut-off
// (|xi1| <= 4, 6e-5 of the weight) and, without the curvature delay, the
// in-plane foot-point blur (k r dtheta^2 / 2 = 0.012 rad at 1500 m) remain:
// |p| r within 0.2 %. A receiver 5 cm across the plane at 810 m is in it
// (the offset across is the integration variable, so it reads the plane's
// field); one 2 m across, well inside the beam's in-plane reach, is not, and
// gets nothing.
TEST(BeamInfluence, VerticalPlaneFanGivesThePointSourceFieldInItsPlane) {
  constexpr float c = 1500.0f;
  const float d = 0.5f * kDegToRad;
  const float bearing = 40.0f * kDegToRad;
  const std::vector<float> omegas{kTwoPi * 50.0f};
  // A seabed 3 km below the source, for the image search of paraxial_time.
  Bathymetry flat;
  flat.x_bty_m = {-1e5f, 1e5f};
  flat.y_bty_m = {-1e5f, 1e5f};
  flat.z_bty_m = {5000.0f, 5000.0f, 5000.0f, 5000.0f};
  const BathymetrySurface bty = build_bathymetry_surface(flat);
  struct Receiver {
    float elevation_deg, range_m, across_m;
  };
  const std::array<Receiver, 5> receivers{{{30.2f, 1000.0f, 0.0f},
                                           {27.9f, 500.0f, 0.0f},
                                           {33.3f, 1500.0f, 0.0f},
                                           {30.1f, 810.0f, 0.05f},
                                           {30.1f, 810.0f, 2.0f}}};
  std::vector<Vec3> points;
  for (const Receiver& r : receivers) {
    const float el = r.elevation_deg * kDegToRad;
    const float h = r.range_m * std::cos(el);
    points.push_back({h * std::sin(bearing) + r.across_m * std::cos(bearing),
                      h * std::cos(bearing) - r.across_m * std::sin(bearing),
                      2000.0f + r.range_m * std::sin(el)});
  }
  for (BeamEvaluation evaluation : {BeamEvaluation::axis_time, BeamEvaluation::paraxial_time}) {
    SCOPED_TRACE(evaluation == BeamEvaluation::axis_time ? "axis_time" : "paraxial_time");
    FieldAccumulator acc = array_accumulator(points, omegas.size());
    const ReceiverIndex index = build_receiver_index(acc.receivers);
    for (int ie = 0; ie <= 40; ++ie) {
      const float el = (20.0f + 0.5f * static_cast<float>(ie)) * kDegToRad;
      RayTrace trace = free_field_ray(bearing, el, c, 25.0f, 80);
      accumulate_ray_influence(trace, acc, bty, RayLaunch{0, bearing, el}, kDefaultFanSpacingRad, d,
                               omegas, index, nullptr, evaluation, {},
                               BeamGeometry::vertical_plane);
    }
    EXPECT_EQ(pressure(acc, 0, 4), std::complex<float>(0.0f, 0.0f));
    for (std::size_t i = 0; i + 1 < receivers.size(); ++i) {
      SCOPED_TRACE(i);
      const float r = std::hypot(receivers[i].range_m, receivers[i].across_m);
      const std::complex<float> p = pressure(acc, 0, i);
      EXPECT_NEAR(std::abs(p) * r, 1.0f, 2e-3f);
      EXPECT_NEAR(std::remainder(std::arg(p) - omegas[0] * r / c, 2.0 * kPi), 0.0, 0.015);
    }
  }
}

}  // namespace
}  // namespace velm
