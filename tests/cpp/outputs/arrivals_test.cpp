#include "outputs/arrivals.h"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <cmath>
#include <vector>

#include "engine/simulate.h"
#include "outputs/outputs.h"

namespace velm {
namespace {

// Isovelocity water 200 m deep over a rigid seabed, source at 150 m, a line
// of array receivers at 170 m and 400 to 1060 m range: every receiver hears
// the direct path and the seabed image (receiver image 80 m below the
// source); the fan (-5 to 16 degrees) reaches no surface-reflected path.
float range_of(std::uint64_t receiver) { return 400.0f + 60.0f * static_cast<float>(receiver); }

SimulationConfig rigid_seabed_run(std::uint64_t max_arrivals) {
  SimulationConfig config;
  config.ssp.x_ssp_m = {-5000.0f, 5000.0f};
  config.ssp.y_ssp_m = {-5000.0f, 5000.0f};
  config.ssp.z_ssp_m = {0.0f, 1000.0f};
  config.ssp.c_m_s.assign(8, 1500.0f);
  config.bathymetry.x_bty_m = {-5000.0f, 5000.0f};
  config.bathymetry.y_bty_m = {-5000.0f, 5000.0f};
  config.bathymetry.z_bty_m.assign(4, 200.0f);
  config.source.position = {0.0f, 0.0f, 150.0f};
  config.source.freq_hz = {150.0f, 300.0f};
  for (int i = 0; i <= 42; ++i) config.source.launch_elev_deg.push_back(-5.0f + 0.5f * i);
  for (int i = 0; i <= 8; ++i) config.source.launch_azim_deg.push_back(-2.0f + 0.5f * i);
  config.receivers.config_type = "array";
  for (int i = 1; i <= 12; ++i) {
    config.receivers.x_rcvr_m.push_back(0.0f);
    config.receivers.y_rcvr_m.push_back(range_of(i - 1));
    config.receivers.z_rcvr_m.push_back(170.0f);
  }
  config.beam.step_m = 10.0f;
  config.beam.max_steps = 2000;
  config.beam.max_range_m = 1100.0f;
  config.beam.max_arrivals = max_arrivals;
  return config;
}

ArrivalTable arrivals_of(const SimulationResult& result) {
  const Arrivals* out = find_output<Arrivals>(result.field.outputs);
  if (out == nullptr) ADD_FAILURE() << "no arrival lists in the run";
  return out ? finish_arrival_lists(out->lists) : ArrivalTable{};
}

TEST(Arrivals, RequestedOnlyByAPositiveLimit) {
  EXPECT_FALSE(Arrivals::requested(rigid_seabed_run(0)));
  EXPECT_TRUE(Arrivals::requested(rigid_seabed_run(3)));
  const SimulationResult plain = simulate(rigid_seabed_run(0));
  EXPECT_EQ(find_output<Arrivals>(plain.field.outputs), nullptr);
}

TEST(Arrivals, DirectAndSeabedPathsSumToThePressure) {
  const SimulationConfig config = rigid_seabed_run(4);
  const SimulationResult result = simulate(config);
  const ArrivalTable t = arrivals_of(result);
  const CoherentPressure* field = find_output<CoherentPressure>(result.field.outputs);
  ASSERT_NE(field, nullptr);
  const std::uint64_t n = t.arrivals.size();
  for (std::uint64_t r = 0; r < 12; ++r) {
    SCOPED_TRACE(r);
    ASSERT_EQ(t.offset[r + 1] - t.offset[r], 2u);
    const Arrival& direct = t.arrivals[t.offset[r]];
    const Arrival& image = t.arrivals[t.offset[r] + 1];
    const float range = range_of(r);
    EXPECT_NEAR(direct.delay_s, std::hypot(range, 20.0f) / 1500.0f, 2e-4f * direct.delay_s);
    EXPECT_NEAR(image.delay_s, std::hypot(range, 80.0f) / 1500.0f, 2e-4f * image.delay_s);
    EXPECT_EQ(direct.bottom_bounces, 0u);
    EXPECT_EQ(image.bottom_bounces, 1u);
    EXPECT_EQ(direct.surface_bounces + image.surface_bounces, 0u);
    // Launched toward the receiver or its image; arriving downward at the
    // image path's grazing angle after the seabed sent it back up.
    EXPECT_NEAR(direct.launch_elevation, std::atan2(20.0f, range), 0.01f);
    EXPECT_NEAR(image.launch_elevation, std::atan2(80.0f, range), 0.01f);
    EXPECT_NEAR(image.arrival_elevation, -std::atan2(80.0f, range), 0.01f);
    for (std::uint64_t k = 0; k < 2; ++k) {
      const Complex32 sum = t.amplitude[k * n + t.offset[r]] + t.amplitude[k * n + t.offset[r] + 1];
      const Complex32 p = field->pressure.flat(k * 12 + r);
      EXPECT_NEAR(sum.re, p.re, 1e-5f * magnitude(p) + 1e-9f);
      EXPECT_NEAR(sum.im, p.im, 1e-5f * magnitude(p) + 1e-9f);
    }
  }
}

TEST(Arrivals, RepeatBitForBitForAnyNumberOfThreads) {
  const SimulationConfig config = rigid_seabed_run(1);  // lists full: choices matter
  tbb::task_arena one(1);
  const SimulationResult reference = simulate(config, one);
  const ArrivalTable expected = arrivals_of(reference);
  ASSERT_EQ(expected.arrivals.size(), 12u);
  for (int threads : {2, 3}) {
    SCOPED_TRACE(threads);
    tbb::task_arena pool(threads);
    const ArrivalTable t = arrivals_of(simulate(config, pool));
    EXPECT_EQ(t.offset, expected.offset);
    EXPECT_EQ(t.arrivals, expected.arrivals);
    EXPECT_EQ(t.amplitude, expected.amplitude);
  }
}

}  // namespace
}  // namespace velm
