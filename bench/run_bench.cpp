// Whole runs: the launch fan traced and summed on a pool of 1 or 2 workers,
// so the parallel speed-up is read off one benchmark run.
#include <benchmark/benchmark.h>

#include <tbb/task_arena.h>

#include "beam/beam_influence.h"
#include "bty/bathymetry_surface.h"
#include "engine/simulate.h"
#include "outputs/outputs.h"
#include "rays/trace_ray.h"
#include "ssp/sound_speed_field.h"
#include "support/test_support.h"

namespace velm {
namespace {

using namespace test_support;

// Downward-refracting shallow water over a sloping fluid seabed with a
// receiver grid of 40 ranges x 20 depths x 3 cross-range lines.
SimulationConfig shelf_run(int elevations, int azimuths) {
  SimulationConfig config;
  config.ssp.x_ssp_m = {-6000.0f, 6000.0f};
  config.ssp.y_ssp_m = {-6000.0f, 6000.0f};
  config.ssp.z_ssp_m = {0.0f, 50.0f, 100.0f, 150.0f, 200.0f, 300.0f};
  for (int i = 0; i < 4; ++i) {
    for (float c : {1525.0f, 1515.0f, 1500.0f, 1492.0f, 1490.0f, 1495.0f}) config.ssp.c_m_s.push_back(c);
  }
  config.bathymetry.x_bty_m = {-6000.0f, 6000.0f};
  config.bathymetry.y_bty_m = {-6000.0f, 6000.0f};
  config.bathymetry.z_bty_m = {120.0f, 250.0f, 120.0f, 250.0f};
  config.bathymetry.bottom_model = AcousticBottom{1650.0f, 1.8f, 0.5f};
  config.source.position = {0.0f, 0.0f, 30.0f};
  config.source.freq_hz = {100.0f, 200.0f, 400.0f, 800.0f};
  for (int i = 0; i < elevations; ++i) {
    config.source.launch_elev_deg.push_back(-30.0f + 60.0f * i / (elevations - 1));
  }
  for (int i = 0; i < azimuths; ++i) {
    config.source.launch_azim_deg.push_back(-10.0f + 20.0f * i / (azimuths - 1));
  }
  config.receivers.config_type = "grid";
  config.receivers.x_rcvr_m = {-200.0f, 0.0f, 200.0f};
  for (int i = 1; i <= 40; ++i) config.receivers.y_rcvr_m.push_back(123.0f * i);
  for (int i = 1; i <= 20; ++i) config.receivers.z_rcvr_m.push_back(9.7f * i);
  config.beam.step_m = 25.0f;
  config.beam.max_steps = 5000;
  config.beam.max_range_m = 5000.0f;
  return config;
}

// Contributions the run accepts, counted once outside the timed loop by the
// same per-ray pipeline on one thread.
std::uint64_t accepted_contributions(const SimulationConfig& config) {
  const FanGeometry geometry = fan_geometry(config.source);
  const SoundSpeedField ssp = build_sound_speed_field(config.ssp);
  const BathymetrySurface bty = build_bathymetry_surface(config.bathymetry);
  const std::vector<float> omega = angular_frequencies(config.source.freq_hz);
  FieldAccumulator acc = build_field_accumulator(config);
  const ReceiverIndex index = build_receiver_index(acc.receivers);
  InfluenceCounters counters;
  for (const LaunchPair& ray : build_launch_fan(geometry)) {
    RayTrace trace = trace_ray(ray.azimuth, ray.elevation, config, ssp, bty);
    accumulate_ray_influence(trace, acc, bty, RayLaunch{0, ray.azimuth, ray.elevation},
                             geometry.azimuth_spacing_rad, geometry.elevation_spacing_rad, omega,
                             index, &counters);
  }
  return counters.accepted;
}

void run_simulations(benchmark::State& state, const SimulationConfig& config) {
  tbb::task_arena pool(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SimulationResult result = simulate(config, pool);
    benchmark::DoNotOptimize(pressure_of(result.field).data());
  }
  const double rays = double(config.source.launch_elev_deg.size() * config.source.launch_azim_deg.size());
  state.counters["rays_per_s"] = benchmark::Counter(rays * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["contributions_per_s"] = benchmark::Counter(
      double(accepted_contributions(config)) * double(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_Simulate(benchmark::State& state) { run_simulations(state, shelf_run(201, 11)); }
BENCHMARK(BM_Simulate)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// One-worker runs of `config` with arrival lists of up to range(0) arrivals
// (0: none), counting the arrivals kept.
void run_with_arrivals(benchmark::State& state, SimulationConfig config) {
  config.beam.max_arrivals = static_cast<std::uint64_t>(state.range(0));
  tbb::task_arena pool(1);
  std::uint64_t kept = 0;
  for (auto _ : state) {
    SimulationResult result = simulate(config, pool);
    if (const Arrivals* arrivals = find_output<Arrivals>(result.field.outputs)) {
      kept = finish_arrival_lists(arrivals->lists).arrivals.size();
    }
    benchmark::DoNotOptimize(pressure_of(result.field).data());
  }
  state.counters["arrivals_kept"] = double(kept);
}

// The same run on one worker with arrival lists, for the cost of the lists
// per receiver and per arrival kept.
void BM_SimulateArrivals(benchmark::State& state) { run_with_arrivals(state, shelf_run(201, 11)); }
BENCHMARK(BM_SimulateArrivals)->Arg(0)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same in water that absorbs (Thorp): the cost of the attenuation of
// every contribution at every frequency, alone and under arrival lists.
void BM_SimulateAbsorbing(benchmark::State& state) {
  SimulationConfig config = shelf_run(201, 11);
  config.ssp.absorption = Absorption{AbsorptionModel::thorp};
  run_with_arrivals(state, config);
}
BENCHMARK(BM_SimulateAbsorbing)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same run with the incoherent intensity summed beside the pressure.
void BM_SimulateIncoherent(benchmark::State& state) {
  SimulationConfig config = shelf_run(201, 11);
  config.beam.tl_mode = TlMode::incoherent;
  run_simulations(state, config);
}
BENCHMARK(BM_SimulateIncoherent)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velm
