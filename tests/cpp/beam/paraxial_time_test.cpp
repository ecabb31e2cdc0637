#include "beam/paraxial_time.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "beam/beam_influence.h"
#include "receivers/receiver_index.h"
#include "support/test_support.h"

namespace velm {
namespace {

// A point source in a homogeneous medium of speed c: P = I and Q = c s I at
// arc length s, so M = P Q^-1 = I / (c s) and a receiver at offset n from its
// foot point is reached at s / c + |n|^2 / (2 c s), the second-order
// expansion of the straight-line time sqrt(s^2 + |n|^2) / c.
constexpr float kC = 1500.0f;

RayState homogeneous_sample(float s) {
  RayState st;
  st.p1 = {1.0f, 0.0f};
  st.p2 = {0.0f, 1.0f};
  st.q1 = {kC * s, 0.0f};
  st.q2 = {0.0f, kC * s};
  return st;
}

struct Offset {
  const char* name;
  float n1, n2;
};

class HomogeneousCurvature : public ::testing::TestWithParam<Offset> {};

TEST_P(HomogeneousCurvature, DelayIsTheSphericalFrontsSecondOrderTerm) {
  // Q columns scaled as the beam normalisation does (different factors per
  // column, as for a launch elevation off zero); P scaled alike leaves M.
  const Offset& o = GetParam();
  const float sigma1 = 0.01f / kC, sigma2 = 0.004f / kC;
  const RayState a = homogeneous_sample(1000.0f), b = homogeneous_sample(1100.0f);
  const CurvatureSegment seg = curvature_segment(a, b, sigma1, sigma2);
  const float t = 0.5f;
  const float s = 1050.0f;
  const std::array<float, 2> q1{kC * s * sigma1, 0.0f}, q2{0.0f, kC * s * sigma2};
  const float det = q1[0] * q2[1] - q1[1] * q2[0];
  const ParaxialPoint point = paraxial_point(seg, t, o.n1, o.n2, q1, q2, det);
  const double n2 = double(o.n1) * o.n1 + double(o.n2) * o.n2;
  EXPECT_NEAR(point.delay_s, n2 / (2.0 * kC * s), 1e-6 * n2 / (2.0 * kC * s) + 1e-12);
  const double xi1 = o.n1 / (kC * s * sigma1), xi2 = o.n2 / (kC * s * sigma2);
  EXPECT_NEAR(point.xi_squared, xi1 * xi1 + xi2 * xi2, 1e-5 * (xi1 * xi1 + xi2 * xi2) + 1e-9);
  // Against the exact straight-line time: the fourth-order remainder is
  // |n|^4 / (8 c s^3), far below a period at these offsets.
  const double exact = (std::sqrt(double(s) * s + n2) - s) / kC;
  EXPECT_NEAR(point.delay_s, exact, n2 * n2 / (8.0 * kC * s * s * s) * 1.01 + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, HomogeneousCurvature,
    ::testing::Values(Offset{"on_axis", 0.0f, 0.0f}, Offset{"elevation", 30.0f, 0.0f},
                      Offset{"azimuth", 0.0f, -12.0f}, Offset{"both_signs", -25.0f, 17.0f}),
    [](const ::testing::TestParamInfo<Offset>& offset) { return std::string(offset.param.name); });

TEST(ParaxialTime, CurvatureIsSymmetricInTheOffsetsSign) {
  // Signed offsets enter a quadratic form: n and -n get the same delay, and
  // a mixed (off-diagonal) curvature tells (n1, n2) from (n1, -n2).
  CurvatureSegment seg{{2.0f, 0.5f}, {0.0f, 0.0f}, {0.5f, 1.0f}, {0.0f, 0.0f}};
  const std::array<float, 2> a{1.0f, 0.0f}, b{0.0f, 1.0f};  // Q = I, so xi = n
  const float plus = paraxial_point(seg, 0.0f, 0.3f, 0.4f, a, b, 1.0f).delay_s;
  EXPECT_FLOAT_EQ(paraxial_point(seg, 0.0f, -0.3f, -0.4f, a, b, 1.0f).delay_s, plus);
  // 1/2 n^T [[2, .5], [.5, 1]] n
  EXPECT_FLOAT_EQ(plus, 0.5f * (2.0f * 0.09f + 2.0f * 0.5f * 0.12f + 0.16f));
  EXPECT_FLOAT_EQ(paraxial_point(seg, 0.0f, 0.3f, -0.4f, a, b, 1.0f).delay_s,
                  0.5f * (2.0f * 0.09f - 2.0f * 0.5f * 0.12f + 0.16f));
}

// A front converging on a focus R = 100 m ahead (M = P Q^-1 = -1 / (c R))
// is early off the axis by n^2 / (2 c R): within the time sound takes to
// cross the offset, |n| / c, up to |n| = 2 R, and beyond it past there, where
// the quadratic front no longer describes any wave front.
TEST(ParaxialTime, AFrontRunningAheadFasterThanSoundIsNotTheWaveFronts) {
  constexpr float kFocus = 100.0f;
  const float m = -1.0f / (kC * kFocus);
  const CurvatureSegment seg{{m, 0.0f}, {0.0f, 0.0f}, {0.0f, m}, {0.0f, 0.0f}, 1.0f / kC};
  const std::array<float, 2> a{1.0f, 0.0f}, b{0.0f, 1.0f};  // Q = I
  struct Case {
    float n1, n2;
    bool wavefront;
  };
  for (const Case k : {Case{50.0f, 0.0f, true}, Case{0.0f, -190.0f, true},
                       Case{150.0f, 150.0f, false}, Case{-400.0f, 0.0f, false}}) {
    SCOPED_TRACE(testing::Message() << "n = (" << k.n1 << ", " << k.n2 << ")");
    const ParaxialPoint point = paraxial_point(seg, 0.0f, k.n1, k.n2, a, b, 1.0f);
    EXPECT_LT(point.delay_s, 0.0f);
    EXPECT_EQ(point.wavefront_time, k.wavefront);
  }
}

TEST(ParaxialTime, NearACausticTheAdmittedDelayStaysWithinTheBeamsCurvature) {
  // Q nearly singular (one column almost parallel to the other): M = P Q^-1
  // has an enormous eigenvalue, yet every offset that the round window admits
  // lies inside the collapsed beam and its delay is bounded by
  // 1/2 R^2 ||Q||_F ||P||_F, finite through the caustic.
  const std::array<float, 2> a{2.0f, 1.0f};
  const CurvatureSegment seg{{1.0f, 0.2f}, {0.0f, 0.0f}, {-0.3f, 0.8f}, {0.0f, 0.0f}};
  const float q_norm = std::sqrt(4.0f + 1.0f + 4.0f + 1.0f);
  const float p_norm = std::sqrt(1.0f + 0.04f + 0.09f + 0.64f);
  const float bound = 0.5f * kParaxialWindowRadiusSquared * q_norm * p_norm * 1.001f;
  for (const float eps : {1e-2f, 1e-4f, 1e-6f}) {
    SCOPED_TRACE(eps);
    const std::array<float, 2> b{2.0f, 1.0f + eps};
    const float det = a[0] * b[1] - a[1] * b[0];
    int admitted = 0;
    for (float n1 = -20.0f; n1 <= 20.0f; n1 += 0.5f) {
      for (float n2 = -20.0f; n2 <= 20.0f; n2 += 0.5f) {
        const ParaxialPoint point = paraxial_point(seg, 0.0f, n1, n2, a, b, det);
        if (!(point.xi_squared <= kParaxialWindowRadiusSquared)) continue;
        ++admitted;
        EXPECT_LE(std::fabs(point.delay_s), bound) << n1 << ", " << n2;
      }
    }
    EXPECT_GT(admitted, 0);  // the receivers along the beam's long axis
  }
}

TEST(ParaxialTime, ReachIsTheWindowTimesTheLargestSingularValueAndIgnoresANanEnd) {
  // |Q xi| <= R ||Q||_2 for |xi| <= R, at either end of the segment: Q =
  // diag(3, 4) reaches 4 R; the rank-one [[1, 1], [1, 1]] has ||Q||_2 = 2.
  const std::array<float, 2> q1a{3.0f, 0.0f}, q2a{0.0f, 4.0f};
  const std::array<float, 2> q1b{1.0f, 1.0f}, q2b{1.0f, 1.0f};
  const float expected = kParaxialWindowRadius * 4.0f;
  EXPECT_NEAR(paraxial_reach(q1a, q2a, q1b, q2b), expected, 2e-3f);
  EXPECT_NEAR(paraxial_reach(q1b, q2b, q1a, q2a), expected, 2e-3f);
  EXPECT_GE(paraxial_reach(q1a, q2a, q1b, q2b), expected);
  EXPECT_NEAR(paraxial_reach(q1b, q2b, q1b, q2b), kParaxialWindowRadius * 2.0f, 2e-3f);
  const float nan = std::nanf("");
  EXPECT_NEAR(paraxial_reach({nan, 0.0f}, q2a, q1a, q2a), expected, 2e-3f);
}

// A beam focused at y = kFocus: rays along +y converge there, P = I and
// Q = c (s - kFocus) I (dQ/ds = c P), so Q vanishes at the focus. With unit
// fan spacings and c = 1024 the normalisation scales Q to (s - kFocus) I and
// P to I / c exactly.
constexpr float kFocusC = 1024.0f;
constexpr float kFocus = 55.0f;

RayTrace focusing_trace() {
  RayTrace trace;
  for (float y = 0.0f; y <= 110.0f; y += 10.0f) {
    RayState st;
    st.position = {0.0f, y, 100.0f};
    st.slowness = {0.0f, 1.0f / kFocusC, 0.0f};
    st.c = kFocusC;
    st.travel_time = y / kFocusC;
    st.p1 = {1.0f, 0.0f};
    st.p2 = {0.0f, 1.0f};
    st.q1 = {kFocusC * (y - kFocus), 0.0f};
    st.q2 = {0.0f, kFocusC * (y - kFocus)};
    trace.push_back(st);
  }
  return trace;
}

TEST(ParaxialTime, ThroughAFocusEveryDelayStaysNearTheAxisTime) {
  // Receivers compete for the earliest arrival within one beam width,
  // |s - kFocus|, of the axis, and their delay differs from the foot
  // point's by at most (bounded over the whole window)
  // 1/2 R^2 ||Q||_F ||P||_F = 16 |s - kFocus| / c: it shrinks with the beam,
  // before the focus (negative: a converging front reaches the side first)
  // and after it.
  std::vector<float> xs{0.0f, 0.05f, 0.3f, 1.0f, 5.0f};
  std::vector<float> ys{40.0f, 52.0f, 54.5f, 55.01f, 57.0f, 70.0f};
  SimulationConfig config;
  config.receivers = {"grid", xs, ys, {100.0f}};
  config.source.freq_hz = {100.0f};
  FieldAccumulator acc = build_field_accumulator(config);
  const ReceiverIndex index = build_receiver_index(acc.receivers);
  RayTrace trace = focusing_trace();
  Bathymetry deep;  // far below the beam: no seabed image
  deep.x_bty_m = {-1e4f, 1e4f};
  deep.y_bty_m = {-1e4f, 1e4f};
  deep.z_bty_m = {5000.0f, 5000.0f, 5000.0f, 5000.0f};
  accumulate_ray_influence(trace, acc, build_bathymetry_surface(deep), RayLaunch{}, 1.0f, 1.0f,
                           {kTwoPi * 100.0f}, index, nullptr, BeamEvaluation::paraxial_time);
  int reached = 0;
  for (std::size_t ix = 0; ix < xs.size(); ++ix) {
    for (std::size_t iy = 0; iy < ys.size(); ++iy) {
      SCOPED_TRACE(::testing::Message() << "x " << xs[ix] << " y " << ys[iy]);
      const float width = std::fabs(ys[iy] - kFocus);
      const float delay = test_support::delay_of(acc)(ix, iy, 0);
      if (xs[ix] > width * 1.001f) {
        EXPECT_TRUE(std::isinf(delay));
        continue;
      }
      ASSERT_TRUE(std::isfinite(delay));
      ++reached;
      const float axis_time = ys[iy] / kFocusC;
      EXPECT_LE(std::fabs(delay - axis_time), 16.0f * width / kFocusC + 1e-6f);
      if (xs[ix] > 0.0f) {
        // Converging before the focus, diverging after it.
        EXPECT_EQ(delay < axis_time, ys[iy] < kFocus);
      }
    }
  }
  EXPECT_GE(reached, 12);
}

}  // namespace
}  // namespace velm
