// Beam influence of straight rays (what the tracer produces in a homogeneous
// medium) on a receiver grid and on a polar fan of array receivers, with the
// pruned candidate search and with the plain enumeration. Counters:
// accepted contributions per second and tested candidates per accepted one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "beam/beam_influence.h"
#include "core/constants.h"
#include "support/test_support.h"

namespace velm {
namespace {

using namespace test_support;

constexpr float kC = 1500.0f;
constexpr float kSpacing = 1.0f * kDegToRad;

// A 5 x 5 patch of the fan around azimuth 20 deg, elevation 1 deg; 10 km of
// ray in 25 m steps.
struct Ray {
  RayTrace trace;
  float elevation;
};
std::vector<Ray> fan_patch() {
  std::vector<Ray> rays;
  for (int ie = -2; ie <= 2; ++ie) {
    for (int ia = -2; ia <= 2; ++ia) {
      const float el = (1.0f + static_cast<float>(ie)) * kDegToRad;
      const float az = (20.0f + static_cast<float>(ia)) * kDegToRad;
      rays.push_back({test_support::straight_ray(az, el, kC, 250.0f, 25.0f, 400), el});
    }
  }
  return rays;
}

SimulationConfig grid_config() {
  SimulationConfig config;
  config.receivers.config_type = "grid";
  for (int i = 0; i <= 100; ++i) config.receivers.x_rcvr_m.push_back(100.0f * i - 500.0f);
  for (int i = 0; i <= 100; ++i) config.receivers.y_rcvr_m.push_back(100.0f * i);
  for (int i = 0; i <= 50; ++i) config.receivers.z_rcvr_m.push_back(10.0f * i);
  config.source.freq_hz = {50.0f, 100.0f, 200.0f, 400.0f};
  return config;
}

// Polar fan: 64 bearings x 64 ranges (150 m .. 9.6 km) at 100 m depth.
SimulationConfig polar_config() {
  SimulationConfig config;
  config.receivers.config_type = "array";
  for (int b = 0; b < 64; ++b) {
    const float bearing = 360.0f / 64.0f * static_cast<float>(b) * kDegToRad;
    for (int r = 1; r <= 64; ++r) {
      const float range = 150.0f * static_cast<float>(r);
      config.receivers.x_rcvr_m.push_back(range * std::sin(bearing));
      config.receivers.y_rcvr_m.push_back(range * std::cos(bearing));
      config.receivers.z_rcvr_m.push_back(100.0f);
    }
  }
  config.source.freq_hz = {50.0f, 100.0f, 200.0f, 400.0f};
  return config;
}

void run(benchmark::State& state, const SimulationConfig& config, bool pruned) {
  const std::vector<Ray> rays = fan_patch();
  FieldAccumulator acc = build_field_accumulator(config);
  const ReceiverIndex index = build_receiver_index(acc.receivers);
  std::vector<float> omegas;
  for (float f : config.source.freq_hz) omegas.push_back(kTwoPi * f);
  const BathymetrySurface bty;
  InfluenceCounters counters;
  for (auto _ : state) {
    for (const Ray& ray : rays) {
      RayTrace trace = ray.trace;
      if (pruned) {
        accumulate_ray_influence(trace, acc, bty, RayLaunch{0, 0.0f, ray.elevation}, kSpacing,
                                 kSpacing, omegas, index, &counters);
      } else {
        accumulate_ray_influence_exhaustive(trace, acc, bty, RayLaunch{0, 0.0f, ray.elevation},
                                            kSpacing, kSpacing, omegas, &counters);
      }
    }
    benchmark::DoNotOptimize(pressure_of(acc).data());
  }
  state.counters["accepted_per_s"] =
      benchmark::Counter(static_cast<double>(counters.accepted), benchmark::Counter::kIsRate);
  state.counters["tested_per_accepted"] =
      static_cast<double>(counters.tested) / static_cast<double>(counters.accepted);
}

void BM_GridPruned(benchmark::State& state) { run(state, grid_config(), true); }
void BM_GridPlain(benchmark::State& state) { run(state, grid_config(), false); }
void BM_PolarArrayPruned(benchmark::State& state) { run(state, polar_config(), true); }
void BM_PolarArrayPlain(benchmark::State& state) { run(state, polar_config(), false); }

BENCHMARK(BM_GridPruned)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_GridPlain)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_PolarArrayPruned)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_PolarArrayPlain)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
}  // namespace velm
