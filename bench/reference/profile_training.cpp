// The workload a profile-guided build of the core is optimised for: the four
// reference questions at bench size (isovelocity water, flat and sloping
// seabeds, grid and array receivers) and the given configuration files (the
// bundled examples: refracting water, a seamount, other outputs), each run once
// on one thread of an instrumented build.
//
//   velm_profile_training CONFIG.json ...
//
// Exits non-zero, naming the file, when a configuration does not read or
// validate: a build must not go on with a profile of less than it asked for.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include <tbb/task_arena.h>

#include "config/parse_config.h"
#include "config/validate_config.h"
#include "engine/simulate.h"
#include "support/reference_cases.h"

namespace {

using namespace velm;

bool run_file(const char* path, tbb::task_arena& pool) {
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "velm_profile_training: cannot read %s\n", path);
    return false;
  }
  auto parsed = parse_config(text);
  if (const auto* error = std::get_if<ParseError>(&parsed)) {
    std::fprintf(stderr, "velm_profile_training: %s: %s\n", path, error->message.c_str());
    return false;
  }
  SimulationConfig& config = std::get<ParsedConfig>(parsed).config;
  const auto validated = validate_config(config);
  if (const auto* report = std::get_if<ValidationReport>(&validated)) {
    std::fprintf(stderr, "velm_profile_training: %s: %s\n", path, report->text.c_str());
    return false;
  }
  simulate(config, pool);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tbb::task_arena pool(1);
  for (const reference_cases::Case c : reference_cases::kAllCases) {
    simulate(reference_cases::reference_case(c, reference_cases::Size::bench), pool);
  }
  for (int i = 1; i < argc; ++i) {
    if (!run_file(argv[i], pool)) return 1;
  }
  return 0;
}
