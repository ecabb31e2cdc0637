#include <benchmark/benchmark.h>

#include <string>
#include <variant>

#include "config/parse_config.h"

namespace {

// A full configuration as json.dumps writes it, with an nx x ny x nz
// sound-speed grid of speeds such as 1500.123 (about 9 bytes each).
std::string config_text(int nx, int ny, int nz) {
  const auto axis = [](int n, double step) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ", ";
      out += std::to_string(i * step);
    }
    return out + "]";
  };
  std::string c = "[";
  c.reserve(static_cast<std::size_t>(nx) * ny * nz * 11 + 2);
  for (long i = 0, n = static_cast<long>(nx) * ny * nz; i < n; ++i) {
    if (i > 0) c += ", ";
    c += std::to_string(1480 + i % 40) + "." + std::to_string(100 + i % 900);
  }
  c += "]";
  return R"({"ssp": {"x_ssp_m": )" + axis(nx, 50.0) + R"(, "y_ssp_m": )" + axis(ny, 50.0) +
         R"(, "z_ssp_m": )" + axis(nz, 10.0) + R"(, "c_m_s": )" + c +
         R"(}, "bathymetry": {"x_bty_m": [0, 10000], "y_bty_m": [0, 10000], )"
         R"("z_bty_m": [1000, 1000, 1000, 1000], "water_density_g_cm3": 1.025, )"
         R"("bottom_model": {"model": "elastic", "compressional_speed_m_s": 1600, )"
         R"("shear_speed_m_s": 300, "density_g_cm3": 1.8, )"
         R"("compressional_attenuation_db_per_wavelength": 0.5, )"
         R"("shear_attenuation_db_per_wavelength": null}}, )"
         R"("source": {"position": [5000, 5000, 50], "freq_hz": [100, 200], )"
         R"("launch_elev_deg": [-30, -15, 0, 15, 30], "launch_azim_deg": [0, 90, 180, 270]}, )"
         R"("receivers": {"config_type": "grid", "x_rcvr_m": [1000, 2000], )"
         R"("y_rcvr_m": [1000, 2000], "z_rcvr_m": [10, 20]}, )"
         R"("beam": {"step_m": 5, "max_steps": 10000, "max_range_m": 10000, )"
         R"("integration_method": "rk2", "comment": "benchmark"}})";
}

void BM_ParseConfig(benchmark::State& state) {
  const std::string text = config_text(static_cast<int>(state.range(0)),
                                       static_cast<int>(state.range(1)),
                                       static_cast<int>(state.range(2)));
  if (auto check = velm::parse_config(text); std::holds_alternative<velm::ParseError>(check)) {
    state.SkipWithError(std::get<velm::ParseError>(check).message.c_str());
    return;
  }
  for (auto _ : state) {
    auto result = velm::parse_config(text);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

// 200 x 200 x 100: four million speeds, about 40 MB of text.
BENCHMARK(BM_ParseConfig)->Args({200, 200, 100})->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
