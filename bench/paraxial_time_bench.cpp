// Cost of the paraxial evaluation per contribution: straight rays (the
// tracer's rays in a homogeneous medium) on a receiver grid, once with the
// foot point's time and the diamond cut-off, once with the curvature term and
// the round window. The round window admits more receivers per ray, so the
// figure to compare is the time per accepted contribution.
#include <benchmark/benchmark.h>

#include <vector>

#include "beam/beam_influence.h"
#include "core/constants.h"
#include "support/test_support.h"

namespace velm {
namespace {

constexpr float kC = 1500.0f;
constexpr float kSpacing = 1.0f * kDegToRad;

void run(benchmark::State& state, BeamEvaluation evaluation) {
  SimulationConfig config;
  config.receivers.config_type = "grid";
  for (int i = 0; i <= 100; ++i) config.receivers.x_rcvr_m.push_back(20.0f * i - 1000.0f);
  for (int i = 0; i <= 100; ++i) config.receivers.y_rcvr_m.push_back(50.0f * i);
  for (int i = 0; i <= 50; ++i) config.receivers.z_rcvr_m.push_back(4.0f * i + 150.0f);
  config.source.freq_hz = {50.0f, 100.0f, 200.0f, 400.0f};
  std::vector<RayTrace> traces;
  std::vector<float> elevations;
  for (int ie = -2; ie <= 2; ++ie) {
    for (int ia = -2; ia <= 2; ++ia) {
      const float el = static_cast<float>(ie) * kDegToRad;
      const float az = static_cast<float>(ia) * kDegToRad;
      traces.push_back(test_support::straight_ray(az, el, kC, 250.0f, 25.0f, 200));
      elevations.push_back(el);
    }
  }
  // A flat seabed 2 km down: beams that reach it add their images there.
  Bathymetry seabed;
  seabed.x_bty_m = {-1e4f, 1e4f};
  seabed.y_bty_m = {-1e4f, 1e4f};
  seabed.z_bty_m.assign(4, 2000.0f);
  const BathymetrySurface bty = build_bathymetry_surface(seabed);
  FieldAccumulator acc = build_field_accumulator(config);
  const ReceiverIndex index = build_receiver_index(acc.receivers);
  const std::vector<float> omegas{kTwoPi * 50.0f, kTwoPi * 100.0f, kTwoPi * 200.0f,
                                  kTwoPi * 400.0f};
  InfluenceCounters counters;
  for (auto _ : state) {
    for (std::size_t i = 0; i < traces.size(); ++i) {
      RayTrace trace = traces[i];
      accumulate_ray_influence(trace, acc, bty, RayLaunch{i, 0.0f, elevations[i]}, kSpacing,
                               kSpacing, omegas, index, &counters, evaluation);
    }
  }
  benchmark::DoNotOptimize(test_support::pressure_of(acc).data());
  state.counters["contributions/s"] =
      benchmark::Counter(static_cast<double>(counters.accepted), benchmark::Counter::kIsRate);
  state.counters["contributions/ray"] = static_cast<double>(counters.accepted) /
                                        static_cast<double>(state.iterations() * traces.size());
}

void BM_AxisTime(benchmark::State& state) { run(state, BeamEvaluation::axis_time); }
void BM_ParaxialTime(benchmark::State& state) { run(state, BeamEvaluation::paraxial_time); }
BENCHMARK(BM_AxisTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParaxialTime)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velm
