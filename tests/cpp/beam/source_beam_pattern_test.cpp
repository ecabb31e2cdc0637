#include "beam/source_beam_pattern.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "core/constants.h"

namespace velm {
namespace {

constexpr float kSilent = -std::numeric_limits<float>::infinity();

float db(float gain) { return 20.0f * std::log10(gain); }

TEST(SourceBeamPattern, ElevationTableInterpolatesInDecibelsAndHoldsItsEnds) {
  const SourceBeamPattern pattern =
      build_source_beam_pattern(BeamPattern{{-10.0f, 0.0f, 20.0f}, {-6.0f, 0.0f, -20.0f}, {}});
  struct Case {
    float elevation_deg, level_db;
  };
  constexpr std::array<Case, 6> kCases{{
      {-30.0f, -6.0f},
      {-10.0f, -6.0f},
      {-5.0f, -3.0f},
      {0.0f, 0.0f},
      {15.0f, -15.0f},
      {60.0f, -20.0f},
  }};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.elevation_deg);
    EXPECT_NEAR(db(beam_pattern_gain(pattern, 1.0f, c.elevation_deg * kDegToRad)), c.level_db,
                1e-4);
  }
  EXPECT_EQ(beam_pattern_gain(pattern, 0.0f, 0.0f), 1.0f);  // 0 dB is exactly 1
}

TEST(SourceBeamPattern, SilentNodesSilenceOnlyWhereTheyWeigh) {
  // Upward half-space silent: every elevation below 0 gets gain 0, the node
  // at 0 and everything below it (positive down) keeps its level.
  const SourceBeamPattern pattern = build_source_beam_pattern(
      BeamPattern{{-90.0f, -0.1f, 0.0f, 90.0f}, {kSilent, kSilent, 0.0f, 0.0f}, {}});
  for (float elevation : {-45.0f, -0.1f, -0.05f, -0.001f}) {
    SCOPED_TRACE(elevation);
    EXPECT_EQ(beam_pattern_gain(pattern, 0.0f, elevation * kDegToRad), 0.0f);
  }
  for (float elevation : {0.0f, 0.001f, 45.0f, 90.0f}) {
    SCOPED_TRACE(elevation);
    EXPECT_EQ(beam_pattern_gain(pattern, 0.0f, elevation * kDegToRad), 1.0f);
  }
}

TEST(SourceBeamPattern, AzimuthTableIsBilinear) {
  // Two azimuths x two elevations, azimuth-major: levels 0, -4 at azimuth
  // -10 and -8, -12 at azimuth 10.
  const SourceBeamPattern pattern = build_source_beam_pattern(
      BeamPattern{{0.0f, 10.0f}, {0.0f, -4.0f, -8.0f, -12.0f}, {-10.0f, 10.0f}});
  EXPECT_NEAR(db(beam_pattern_gain(pattern, 0.0f, 5.0f * kDegToRad)), -6.0f, 1e-4);
  EXPECT_NEAR(db(beam_pattern_gain(pattern, -20.0f * kDegToRad, 5.0f * kDegToRad)), -2.0f, 1e-4);
  EXPECT_NEAR(db(beam_pattern_gain(pattern, 5.0f * kDegToRad, 20.0f * kDegToRad)), -10.0f, 1e-4);
}

}  // namespace
}  // namespace velm
