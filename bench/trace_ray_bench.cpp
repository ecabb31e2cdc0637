// Ray tracing in a 3-D sound-speed grid over a sloping seabed: samples per
// second for each integrator. The step loop allocates nothing beyond the
// trace's own (reserved) storage, so the rate is the per-step cost of field
// sampling, step control and boundary tests.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "bty/bathymetry_surface.h"
#include "core/constants.h"
#include "rays/trace_ray.h"
#include "ssp/sound_speed_field.h"

namespace velm {
namespace {

// Munk profile with a weak horizontal tilt of the sound channel on a
// 21 x 21 x 41 grid over 20 km x 20 km x 4 km; seabed 3000 m deepening
// eastward by 2 % and northward by 1 % on a 41 x 41 grid.
SimulationConfig environment(IntegrationMethod method) {
  SimulationConfig cfg;
  for (int i = 0; i <= 20; ++i) cfg.ssp.x_ssp_m.push_back(-10000.0f + 1000.0f * i);
  for (int i = 0; i <= 20; ++i) cfg.ssp.y_ssp_m.push_back(-10000.0f + 1000.0f * i);
  for (int i = 0; i <= 40; ++i) cfg.ssp.z_ssp_m.push_back(100.0f * i);
  for (float x : cfg.ssp.x_ssp_m)
    for (float y : cfg.ssp.y_ssp_m)
      for (float z : cfg.ssp.z_ssp_m) {
        const double axis = 1300.0 + 0.01 * x - 0.005 * y;
        const double eta = 2.0 * (z - axis) / 1300.0;
        cfg.ssp.c_m_s.push_back(float(1500.0 * (1.0 + 0.00737 * (eta - 1.0 + std::exp(-eta)))));
      }
  for (int i = 0; i <= 40; ++i) cfg.bathymetry.x_bty_m.push_back(-10000.0f + 500.0f * i);
  for (int i = 0; i <= 40; ++i) cfg.bathymetry.y_bty_m.push_back(-10000.0f + 500.0f * i);
  for (float x : cfg.bathymetry.x_bty_m)
    for (float y : cfg.bathymetry.y_bty_m)
      cfg.bathymetry.z_bty_m.push_back(3000.0f + 0.02f * x + 0.01f * y);
  cfg.source.position = {0.0f, 0.0f, 1000.0f};
  cfg.beam.step_m = 50.0f;
  cfg.beam.max_steps = 100000;
  cfg.beam.max_range_m = 9000.0f;
  cfg.beam.integration_method = method;
  return cfg;
}

void BM_TraceRay(benchmark::State& state) {
  const auto method = state.range(0) == 0 ? IntegrationMethod::euler : IntegrationMethod::rk2;
  const SimulationConfig cfg = environment(method);
  const SoundSpeedField ssp = build_sound_speed_field(cfg.ssp);
  const BathymetrySurface bty = build_bathymetry_surface(cfg.bathymetry);
  std::uint64_t samples = 0;
  for (auto _ : state) {
    // A small fan: 5 azimuths by 7 elevations from -30 to +30 degrees, so
    // that rays meet both the surface and the seabed.
    for (int ia = 0; ia < 5; ++ia) {
      for (int ie = -3; ie <= 3; ++ie) {
        const RayTrace trace =
            trace_ray(72.0f * ia * kDegToRad, 10.0f * ie * kDegToRad, cfg, ssp, bty);
        samples += trace.size();
        benchmark::DoNotOptimize(trace.data());
      }
    }
  }
  state.counters["samples_per_s"] =
      benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
  state.SetLabel(method == IntegrationMethod::euler ? "euler" : "rk2");
}
BENCHMARK(BM_TraceRay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velm
