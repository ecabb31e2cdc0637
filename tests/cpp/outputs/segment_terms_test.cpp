#include "outputs/segment_terms.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <vector>

namespace velm {
namespace {

// One segment 10 m long starting 500 m along its ray, three receivers at
// different foot points, two frequencies and a bottom factor that turns and
// shrinks the phase.
struct Fixture {
  std::vector<float> omegas{2000.0f, 60000.0f};
  std::vector<float> alphas{1.0e-4f, 2.0e-3f};  // Np/m
  std::vector<Complex32> bottom{{0.8f, 0.1f}, {-0.5f, 0.3f}};
  std::array<Contribution, 3> contributions{{
      {7, 0.002f, 0.34f, 0.0f, 0.0f},
      {3, -0.001f, 0.341f, 1.5708f, 0.25f},
      {9, 0.0015f, 0.3405f, 3.1416f, 1.0f},
  }};
  RayRecord ray{{}, 1500.0f, omegas, alphas};
  SegmentRecord segment{&ray, 0, 1, {0.0f, 6.0f, 8.0f}, 10.0f, 500.0f, bottom};
};

TEST(SegmentTerms, AbsorbedOverEachFootPointsPathFrequencyMajor) {
  Fixture f;
  SegmentTerms scratch;
  const SegmentRecord record = compute_segment_terms(f.segment, f.contributions, scratch);
  const std::size_t n = f.contributions.size();
  ASSERT_EQ(record.terms.size(), 2 * n);
  ASSERT_EQ(record.absorbed_amplitude.size(), 2 * n);
  EXPECT_EQ(record.bottom_hits, 1u);
  for (std::size_t k = 0; k < 2; ++k) {
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << "frequency " << k << ", contribution " << i);
      const Contribution& c = f.contributions[i];
      // Plane-wave decay exp(-alpha s) over the arc length to the foot point.
      const double s = 500.0 + 10.0 * c.along;
      const double a = c.amplitude * std::exp(-double(f.alphas[k]) * s);
      const std::complex<double> expected =
          a * std::polar(1.0, double(f.omegas[k]) * c.delay_s - c.phase) *
          std::complex<double>(f.bottom[k].re, f.bottom[k].im);
      const Complex32 got = record.terms[k * n + i];
      EXPECT_NEAR(record.absorbed_amplitude[k * n + i], a, 1e-6 * std::fabs(a));
      // omega T is about 2e4 rad: its float rounding, not the product, sets
      // the phase error (~1e-3 rad).
      EXPECT_NEAR(got.re, expected.real(), 3e-3 * std::abs(expected));
      EXPECT_NEAR(got.im, expected.imag(), 3e-3 * std::abs(expected));
    }
  }
}

TEST(SegmentTerms, WithoutAbsorptionTheTermsAreThePlainProducts) {
  Fixture f;
  f.ray.attenuation_np_per_m = {};
  SegmentTerms scratch;
  const SegmentRecord record = compute_segment_terms(f.segment, f.contributions, scratch);
  EXPECT_TRUE(record.absorbed_amplitude.empty());
  const std::size_t n = f.contributions.size();
  for (std::size_t k = 0; k < 2; ++k) {
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(record.terms[k * n + i],
                contribution_term(f.contributions[i], f.omegas[k]) * f.bottom[k]);
    }
  }
  // A smaller batch reuses the scratch and sees only its own terms.
  const SegmentRecord one =
      compute_segment_terms(f.segment, std::span(f.contributions).first(1), scratch);
  ASSERT_EQ(one.terms.size(), 2u);
  EXPECT_EQ(one.terms[1], contribution_term(f.contributions[0], f.omegas[1]) * f.bottom[1]);
}

}  // namespace
}  // namespace velm
