#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/info.h>
#include <tbb/task_arena.h>

#include "beam/beam_influence.h"
#include "bty/bathymetry_surface.h"
#include "core/fatal_error.h"
#include "engine/progress.h"
#include "engine/run_chunks.h"
#include "engine/run_control.h"
#include "engine/simulate.h"
#include "rays/trace_ray.h"
#include "ssp/sound_speed_field.h"
#include "support/test_support.h"

namespace velm {
namespace {

using namespace test_support;

// A downward-refracting water column 200 m deep over a sloping fluid seabed,
// so rays bend, reflect at both boundaries and cross receivers many times.
SimulationConfig refracting_wedge() {
  SimulationConfig config;
  config.ssp.x_ssp_m = {-3000.0f, 3000.0f};
  config.ssp.y_ssp_m = {-3000.0f, 3000.0f};
  config.ssp.z_ssp_m = {0.0f, 100.0f, 200.0f, 300.0f};
  for (int i = 0; i < 4; ++i) {
    for (float c : {1520.0f, 1500.0f, 1490.0f, 1495.0f}) config.ssp.c_m_s.push_back(c);
  }
  config.bathymetry.x_bty_m = {-3000.0f, 3000.0f};
  config.bathymetry.y_bty_m = {-3000.0f, 3000.0f};
  config.bathymetry.z_bty_m = {150.0f, 250.0f, 150.0f, 250.0f};
  config.bathymetry.bottom_model = AcousticBottom{1650.0f, 1.8f, 0.5f};
  config.source.position = {0.0f, 0.0f, 40.0f};
  config.source.freq_hz = {100.0f, 250.0f};
  for (int i = -15; i <= 15; ++i) config.source.launch_elev_deg.push_back(1.5f * i);
  for (int i = -4; i <= 4; ++i) config.source.launch_azim_deg.push_back(2.0f * i);
  config.receivers.config_type = "grid";
  config.receivers.x_rcvr_m = {-100.0f, 0.0f, 100.0f};
  for (int i = 1; i <= 20; ++i) config.receivers.y_rcvr_m.push_back(97.0f * i);
  for (int i = 1; i <= 9; ++i) config.receivers.z_rcvr_m.push_back(19.0f * i);
  config.beam.step_m = 20.0f;
  config.beam.max_steps = 1000;
  config.beam.max_range_m = 2000.0f;
  config.beam.store_ray_paths = true;
  return config;
}

void expect_same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_TRUE(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))) << i;
  }
}

TEST(RunChunks, WorkerCountChangesNothingButPressureRounding) {
  const SimulationConfig config = refracting_wedge();
  tbb::task_arena one(1), two(2);
  const SimulationResult serial = simulate(config, one);
  const SimulationResult parallel = simulate(config, two);

  expect_same_bits(delay_of(serial.field).values(), delay_of(parallel.field).values());
  expect_same_bits(amplitude_of(serial.field).values(), amplitude_of(parallel.field).values());
  ASSERT_TRUE(serial.ray_paths && parallel.ray_paths);
  EXPECT_EQ(serial.ray_paths->size(), config.source.launch_elev_deg.size() *
                                          config.source.launch_azim_deg.size());
  EXPECT_EQ(*serial.ray_paths, *parallel.ray_paths);

  double scale = 0.0;
  std::size_t reached = 0;
  for (std::uint64_t i = 0; i < pressure_of(serial.field).size(); ++i) {
    const Complex32 p = pressure_of(serial.field).flat(i);
    scale = std::max(scale, std::hypot(double(p.re), double(p.im)));
    reached += p.re != 0.0f;
  }
  ASSERT_GT(reached, pressure_of(serial.field).size() / 2)
      << "the fixture should reach most receivers";
  for (std::uint64_t i = 0; i < pressure_of(serial.field).size(); ++i) {
    const Complex32 a = pressure_of(serial.field).flat(i), b = pressure_of(parallel.field).flat(i);
    EXPECT_NEAR(a.re, b.re, 1e-5 * scale) << i;
    EXPECT_NEAR(a.im, b.im, 1e-5 * scale) << i;
  }
}

// The incoherent intensity with absorption and a source pattern: the same
// sums in another grouping across worker counts, every bit again on the same
// count; the coherent pressure of the run is that of a coherent-only run.
TEST(RunChunks, IncoherentIntensityAcrossWorkerCounts) {
  SimulationConfig config = refracting_wedge();
  config.beam.tl_mode = TlMode::semicoherent;
  config.ssp.absorption = Absorption{AbsorptionModel::thorp};
  config.source.beam_pattern = BeamPattern{{-20.0f, 0.0f, 20.0f}, {-3.0f, 0.0f, -6.0f}, {}};
  tbb::task_arena one(1), two(2);
  const SimulationResult serial = simulate(config, one);
  const SimulationResult parallel = simulate(config, two);
  const SimulationResult again = simulate(config, two);
  const auto& a = find_output<IncoherentIntensity>(serial.field.outputs)->intensity;
  const auto& b = find_output<IncoherentIntensity>(parallel.field.outputs)->intensity;
  EXPECT_TRUE(same_bits(b, find_output<IncoherentIntensity>(again.field.outputs)->intensity));
  float scale = 0.0f;
  for (std::uint64_t i = 0; i < a.size(); ++i) scale = std::max(scale, a.flat(i));
  ASSERT_GT(scale, 0.0f);
  for (std::uint64_t i = 0; i < a.size(); ++i)
    EXPECT_NEAR(a.flat(i), b.flat(i), 1e-5f * scale) << i;

  config.beam.tl_mode = TlMode::coherent;
  const SimulationResult coherent = simulate(config, two);
  EXPECT_EQ(find_output<IncoherentIntensity>(coherent.field.outputs), nullptr);
  EXPECT_TRUE(same_bits(pressure_of(coherent.field), pressure_of(parallel.field)));
}

TEST(RunChunks, RepeatsBitForBitOnTheSameWorkerCount) {
  const SimulationConfig config = refracting_wedge();
  tbb::task_arena two(2);
  const SimulationResult first = simulate(config, two);
  const SimulationResult second = simulate(config, two);
  for (std::uint64_t i = 0; i < pressure_of(first.field).size(); ++i) {
    ASSERT_EQ(pressure_of(first.field).flat(i), pressure_of(second.field).flat(i)) << i;
  }
  expect_same_bits(delay_of(first.field).values(), delay_of(second.field).values());
}

TEST(RunChunks, FatalStopInAWorkerReachesTheCaller) {
  SimulationConfig config = refracting_wedge();
  // A seabed axis of one node builds, and the first depth lookup of every ray
  // (on a worker thread) is out of range.
  config.bathymetry.x_bty_m = {0.0f};
  config.bathymetry.z_bty_m = {100.0f, 100.0f};
  tbb::task_arena two(2);
  EXPECT_THROW(simulate(config, two), FatalError);
  // The pool is still usable afterwards.
  EXPECT_NO_THROW(simulate(refracting_wedge(), two));
}

TEST(RunChunks, OneRayEqualsItsOwnChunk) {
  SimulationConfig config = refracting_wedge();
  config.source.launch_elev_deg = {3.0f};
  config.source.launch_azim_deg = {0.0f};
  tbb::task_arena two(2);
  const SimulationResult result = simulate(config, two);
  ASSERT_TRUE(result.ray_paths);
  EXPECT_EQ(result.ray_paths->size(), 1u);
  EXPECT_GT(result.ray_paths->front().size(), 2u);
}

// Rays of one chunk traced by all the pool's workers, finishing out of launch
// order, still add up as one worker adds them (trace, sum, next ray): every
// bit of the chunk's sums and paths, and the progress display counts every
// ray once.
TEST(TraceChunk, ManyWorkersGiveTheLoneWorkersBits) {
  SimulationConfig config = refracting_wedge();
  config.beam.tl_mode = TlMode::semicoherent;
  // Near-vertical rays first in each azimuth: they take the step limit while
  // the shallow rays behind them finish within a tenth of the steps.
  const std::vector<float> steep = {86.0f, 88.0f};
  config.source.launch_elev_deg.insert(config.source.launch_elev_deg.begin(), steep.begin(),
                                       steep.end());
  const FanGeometry geometry = fan_geometry(config.source);
  const LaunchFan fan = build_launch_fan(geometry);
  const SoundSpeedField ssp = build_sound_speed_field(config.ssp);
  const BathymetrySurface bty = build_bathymetry_surface(config.bathymetry);
  const ReceiverIndex index = build_receiver_index(build_receiver_set(config.receivers));
  const std::vector<float> omega = angular_frequencies(config.source.freq_hz);

  FieldAccumulator expected = build_field_accumulator(config);
  std::vector<RayPath> expected_paths;
  for (std::uint64_t j = 0; j < fan.size(); ++j) {
    RayTrace trace = trace_ray(fan[j].azimuth, fan[j].elevation, config, ssp, bty);
    accumulate_ray_influence(trace, expected, bty, RayLaunch{j, fan[j].azimuth, fan[j].elevation},
                             geometry.azimuth_spacing_rad, geometry.elevation_spacing_rad, omega,
                             index);
    RayPath& path = expected_paths.emplace_back();
    for (const RayState& sample : trace) path.push_back(sample.position);
  }

  std::vector<std::string> lines;
  std::mutex lines_mutex;
  CounterLineOutput output{std::chrono::steady_clock::now,
                           [&](std::string_view line) {
                             std::lock_guard lock(lines_mutex);
                             lines.emplace_back(line);
                             return true;
                           },
                           [](std::string_view) {}};
  ProgressDisplay progress = setup_progress(true, true, fan.size(), BarOutput{}, output);
  const RunContext context{true,
                           config,
                           fan.size(),
                           ssp,
                           bty,
                           index,
                           geometry.azimuth_spacing_rad,
                           geometry.elevation_spacing_rad,
                           omega,
                           progress,
                           fan.size()};
  // The whole fan as one chunk on the engine's own pool, whose workers all
  // trace rays of it.
  PartialResult partial;
  run_polled(worker_pool(),
             [&](tbb::task_group_context&, StopRequest) { partial = trace_chunk(0, fan, context); },
             {});

  EXPECT_TRUE(same_field_bits(expected, partial.field));
  EXPECT_TRUE(same_bits(find_output<IncoherentIntensity>(expected.outputs)->intensity,
                        find_output<IncoherentIntensity>(partial.field.outputs)->intensity));
  ASSERT_EQ(partial.paths.size(), fan.size());
  for (std::uint64_t j = 0; j < fan.size(); ++j) {
    ASSERT_EQ(partial.paths[j].launch_index, j);
    ASSERT_EQ(partial.paths[j].path, expected_paths[j]) << j;
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Progress: " + std::to_string(fan.size()) + "/" +
                               std::to_string(fan.size()) + " (100.0%)",
                           0),
            0u)
      << lines[0];
}

// A block's result as the partial it stands for: paths keyed by launch index.
PartialResult as_partial(SimulationResult&& result, LaunchRange block) {
  PartialResult partial{{}, std::move(result.field)};
  if (result.ray_paths) {
    EXPECT_EQ(result.ray_paths->size(), block.last - block.first);
    for (std::uint64_t i = 0; i < result.ray_paths->size(); ++i) {
      partial.paths.push_back({block.first + i, std::move((*result.ray_paths)[i])});
    }
  }
  return partial;
}

TEST(SimulateBlock, ConsecutiveBlocksMergeIntoTheWholeRun) {
  const SimulationConfig config = refracting_wedge();
  const std::uint64_t rays = fan_size(config.source);
  tbb::task_arena one(1), two(2);
  const SimulationResult whole = simulate(config, one);
  // Cuts inside chunks of the whole run, an empty block, and the last ray alone.
  const std::uint64_t cuts[] = {0, 7, 7, 100, rays - 1, rays};
  PartialResult merged = empty_partial(config);
  for (std::size_t k = 0; k + 1 < std::size(cuts); ++k) {
    const LaunchRange block{cuts[k], cuts[k + 1]};
    merge_partials(merged, as_partial(simulate_block(config, block, two), block));
  }
  expect_same_bits(delay_of(whole.field).values(), delay_of(merged.field).values());
  expect_same_bits(amplitude_of(whole.field).values(), amplitude_of(merged.field).values());
  ASSERT_EQ(merged.paths.size(), rays);
  for (std::uint64_t i = 0; i < rays; ++i) {
    ASSERT_EQ(merged.paths[i].launch_index, i);
    ASSERT_EQ(merged.paths[i].path, (*whole.ray_paths)[i]) << i;
  }
  for (std::uint64_t i = 0; i < pressure_of(whole.field).size(); ++i) {
    const Complex32 a = pressure_of(whole.field).flat(i), b = pressure_of(merged.field).flat(i);
    const double scale = std::max(1e-30, std::hypot(double(a.re), double(a.im)));
    EXPECT_NEAR(a.re, b.re, 1e-5 * scale) << i;
    EXPECT_NEAR(a.im, b.im, 1e-5 * scale) << i;
  }
}

TEST(SimulateBlock, ABlockOutsideTheFanIsAFatalStop) {
  const SimulationConfig config = refracting_wedge();
  const std::uint64_t rays = fan_size(config.source);
  tbb::task_arena one(1);
  for (const LaunchRange block : {LaunchRange{3, 2}, LaunchRange{0, rays + 1}}) {
    SCOPED_TRACE(block.last);
    EXPECT_EQ(test_support::fatal_message([&] { simulate_block(config, block, one); }),
              "launch block [" + std::to_string(block.first) + ", " +
                  std::to_string(block.last) + ") is not within the fan of " +
                  std::to_string(rays) + " rays");
  }
}

TEST(RunChunks, PolledRunOnTheWorkerPoolMatchesTheBlockingRunBitForBit) {
  const SimulationConfig config = refracting_wedge();
  tbb::task_arena same_size(tbb::info::default_concurrency());
  int polls = 0;
  const SimulationResult polled = simulate(config, [&] { ++polls; });
  const SimulationResult blocking = simulate(config, same_size);
  for (std::uint64_t i = 0; i < pressure_of(polled.field).size(); ++i) {
    ASSERT_EQ(pressure_of(polled.field).flat(i), pressure_of(blocking.field).flat(i)) << i;
  }
  expect_same_bits(delay_of(polled.field).values(), delay_of(blocking.field).values());
  expect_same_bits(amplitude_of(polled.field).values(), amplitude_of(blocking.field).values());
  EXPECT_EQ(*polled.ray_paths, *blocking.ray_paths);
}

TEST(RunChunks, InterruptStopsThePolledRunAndTheNextRunIsWhole) {
  // Rays that never reach their range: seconds of work, so the first poll
  // comes while they run.
  SimulationConfig endless = refracting_wedge();
  endless.beam.max_range_m = 1e9f;
  endless.beam.max_steps = 200000;
  endless.beam.store_ray_paths = false;
  struct Interrupted {};
  EXPECT_THROW(simulate(endless, [] { throw Interrupted{}; }), Interrupted);
  const SimulationConfig config = refracting_wedge();
  const SimulationResult after = simulate(config);
  ASSERT_TRUE(after.ray_paths);
  EXPECT_EQ(after.ray_paths->size(),
            config.source.launch_elev_deg.size() * config.source.launch_azim_deg.size());
}

TEST(RunChunks, FatalStopInAWorkerReachesAPollingCaller) {
  SimulationConfig config = refracting_wedge();
  config.bathymetry.x_bty_m = {0.0f};
  config.bathymetry.z_bty_m = {100.0f, 100.0f};
  EXPECT_THROW(simulate(config, [] {}), FatalError);
}

}  // namespace
}  // namespace velm
