#pragma once

#include <string>
#include <variant>
#include <vector>

#include "config/simulation_config.h"

namespace velm {

struct ValidationReport {
  // "Invalid simulation config:" followed by one "\n  - " line per problem.
  std::string text;
};

// Checks the value rules of a freshly read configuration, collecting every
// problem in rule order. Negative depths (sound-speed grid, source, receivers)
// are replaced in place by their absolute value; the returned notices describe
// each correction. On failure only the report is returned. `reading_problems`
// (found while reading, such as numbers lost in 32 bits) lead the report.
std::variant<std::vector<std::string>, ValidationReport> validate_config(
    SimulationConfig& config, std::vector<std::string> reading_problems = {});

}  // namespace velm
