#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/run_chunks.h"
#include "engine/simulate.h"
#include "support/test_support.h"

namespace velm {
namespace {

using namespace test_support;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(LaunchFan, AzimuthMajorWithElevationFastest) {
  Source source;
  source.launch_azim_deg = {0.0f, 90.0f};
  source.launch_elev_deg = {-5.0f, 0.0f, 5.0f};
  const FanGeometry geometry = fan_geometry(source);
  const LaunchFan fan = build_launch_fan(geometry);
  ASSERT_EQ(fan.size(), 6u);
  const float az[] = {0, 0, 0, 90, 90, 90};
  const float el[] = {-5, 0, 5, -5, 0, 5};
  for (std::size_t i = 0; i < fan.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fan[i].azimuth, az[i] * 0.017453292f);
    EXPECT_EQ(fan[i].elevation, el[i] * 0.017453292f);
  }
}

TEST(LaunchFan, SpacingIsTheFirstGapOrOneDegree) {
  struct Case {
    const char* name;
    std::vector<float> elevations;
    float expected;
  };
  const Case cases[] = {
      {"single", {37.0f}, 0.017453292f},
      {"empty", {}, 0.017453292f},
      {"descending", {10.0f, -10.0f}, std::fabs(-10.0f * 0.017453292f - 10.0f * 0.017453292f)},
      {"uneven", {0.0f, 1.0f, 5.0f}, 0.017453292f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source source;
    source.launch_elev_deg = c.elevations;
    source.launch_azim_deg = c.elevations;
    const FanGeometry geometry = fan_geometry(source);
    EXPECT_EQ(geometry.elevation_spacing_rad, c.expected);
    EXPECT_EQ(geometry.azimuth_spacing_rad, c.expected);
    EXPECT_GT(geometry.elevation_spacing_rad, 0.0f);
  }
  Source empty_azimuths;
  empty_azimuths.launch_elev_deg = {1.0f, 2.0f};
  EXPECT_TRUE(build_launch_fan(fan_geometry(empty_azimuths)).empty());
}

TEST(ChunkSize, ThirtyTwoChunksWhateverThePool) {
  EXPECT_EQ(chunk_size_for(10), 1u);
  EXPECT_EQ(chunk_size_for(1000), 32u);  // 32 chunks, the last holding 8 rays
  EXPECT_EQ(chunk_size_for(0), 1u);
}

TEST(AngularFrequencies, TwoPiTimesHertzInSinglePrecision) {
  const auto omega = angular_frequencies({100.0f, 0.1f});
  ASSERT_EQ(omega.size(), 2u);
  EXPECT_EQ(omega[0], 100.0f * 6.2831855f);
  EXPECT_EQ(omega[1], 0.1f * 6.2831855f);
}

SimulationConfig array_config(std::size_t receivers, std::size_t frequencies) {
  SimulationConfig config;
  config.receivers.config_type = "array";
  config.receivers.x_rcvr_m.assign(receivers, 0.0f);
  config.receivers.y_rcvr_m.assign(receivers, 0.0f);
  config.receivers.z_rcvr_m.assign(receivers, 0.0f);
  config.source.freq_hz.assign(frequencies, 100.0f);
  return config;
}

PartialResult partial_with(const SimulationConfig& config, std::vector<float> delays,
                           std::vector<float> amplitudes, std::uint64_t first_path) {
  PartialResult partial = empty_partial(config);
  for (std::size_t i = 0; i < delays.size(); ++i) {
    delay_of(partial.field).flat(i) = delays[i];
    amplitude_of(partial.field).flat(i) = amplitudes[i];
    pressure_of(partial.field).flat(i) = {1.0f, -2.0f};
  }
  partial.paths.push_back({first_path, {}});
  return partial;
}

TEST(MergePartials, EarlierOrEquallyEarlyAndStrongerRightWinsAndNaNKeepsLeft) {
  const SimulationConfig config = array_config(6, 1);
  // Receivers: right earlier, left earlier, tied delay with the larger |A| on
  // the right, full tie (the lower launch index, left, stays), NaN on the
  // right, NaN on the left.
  PartialResult left =
      partial_with(config, {2.0f, 1.5f, 1.0f, 1.0f, 1.0f, kNaN}, {1, 2, 3, 4, 4, 5}, 0);
  PartialResult right =
      partial_with(config, {1.5f, 2.0f, 1.0f, 1.0f, kNaN, 1.0f}, {9, 8, -7, -4, 6, 5.5f}, 1);
  merge_partials(left, std::move(right));
  const float expected_delay[] = {1.5f, 1.5f, 1.0f, 1.0f, 1.0f, kNaN};
  const float expected_amplitude[] = {9, 2, -7, 4, 4, 5};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    if (std::isnan(expected_delay[i])) {
      EXPECT_TRUE(std::isnan(delay_of(left.field).flat(i)));
    } else {
      EXPECT_EQ(delay_of(left.field).flat(i), expected_delay[i]);
    }
    EXPECT_EQ(amplitude_of(left.field).flat(i), expected_amplitude[i]);
    EXPECT_EQ(pressure_of(left.field).flat(i), (Complex32{2.0f, -4.0f}));
  }
  ASSERT_EQ(left.paths.size(), 2u);
  EXPECT_EQ(left.paths[0].launch_index, 0u);
  EXPECT_EQ(left.paths[1].launch_index, 1u);
}

TEST(MergePartials, EmptyPartialIsTheIdentity) {
  const SimulationConfig config = array_config(3, 2);
  PartialResult left = empty_partial(config);
  merge_partials(left, empty_partial(config));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(delay_of(left.field).flat(i), kInf);
    EXPECT_EQ(amplitude_of(left.field).flat(i), 0.0f);
  }
  for (std::size_t i = 0; i < pressure_of(left.field).size(); ++i) {
    EXPECT_EQ(pressure_of(left.field).flat(i), Complex32{});
  }
}

TEST(MergePartials, DifferentShapesAreAFatalStop) {
  PartialResult left = empty_partial(array_config(3, 1));
  EXPECT_THROW(merge_partials(left, empty_partial(array_config(4, 1))), FatalError);
}

}  // namespace
}  // namespace velm
