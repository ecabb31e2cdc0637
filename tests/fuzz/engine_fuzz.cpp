// Fuzz target of the engine: bytes that read as a configuration are cut down
// to a run of at most a few thousand ray steps and a few thousand receivers;
// when that validates, it is simulated on one thread. A fatal stop is one of
// the documented outcomes; a crash, a sanitizer report or any other exception
// is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tbb/task_arena.h>

#include "config/parse_config.h"
#include "config/validate_config.h"
#include "core/fatal_error.h"
#include "engine/simulate.h"

namespace {

constexpr std::size_t kMaxAngles = 4;
constexpr std::size_t kMaxAxis = 16;
constexpr std::size_t kMaxGrid = 4096;
constexpr std::uint64_t kMaxSteps = 2000;
constexpr std::uint64_t kMaxArrivals = 8;

void cut(std::vector<float>& values, std::size_t most) {
  if (values.size() > most) values.resize(most);
}

// Small enough to run in milliseconds; what is kept is kept as read.
void shrink(velm::SimulationConfig& config) {
  cut(config.source.launch_elev_deg, kMaxAngles);
  cut(config.source.launch_azim_deg, kMaxAngles);
  cut(config.source.freq_hz, kMaxAngles);
  for (auto* axis : {&config.receivers.x_rcvr_m, &config.receivers.y_rcvr_m,
                     &config.receivers.z_rcvr_m}) {
    cut(*axis, kMaxAxis);
  }
  config.beam.max_steps = std::min(config.beam.max_steps, kMaxSteps);
  config.beam.max_arrivals = std::min(config.beam.max_arrivals, kMaxArrivals);
  config.beam.show_progress = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = velm::parse_config(text);
  auto* input = std::get_if<velm::ParsedConfig>(&parsed);
  if (input == nullptr) return 0;
  // Large environment grids cost time without reaching new code.
  if (input->config.ssp.c_m_s.size() > kMaxGrid ||
      input->config.bathymetry.z_bty_m.size() > kMaxGrid) {
    return 0;
  }
  // Cut before validating, so that only a configuration as it will run is
  // judged and run.
  shrink(input->config);
  if (!std::holds_alternative<std::vector<std::string>>(
          velm::validate_config(input->config, std::move(input->out_of_range)))) {
    return 0;
  }
  static tbb::task_arena one(1);
  try {
    velm::simulate(input->config, one);
  } catch (const velm::FatalError&) {
    // A documented stop: an inconsistent grid, an index out of range.
  }
  return 0;
}
