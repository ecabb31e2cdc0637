#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/simulation_config.h"

namespace velm {

struct ParsedConfig {
  SimulationConfig config;
  // Dotted paths of the keys that belong to no record, in document order
  // (positional records contribute their element index as a segment).
  std::vector<std::string> ignored_keys;
};

struct ParseError {
  // Reason, then " at line " L " column " C (1-based) where reading stopped.
  std::string message;
};

// Reads the whole JSON document into a SimulationConfig in one pass. Checks
// form only (presence, JSON types, fixed lengths, enumeration names); value
// rules are validate_config's. Rejects NaN and Infinity tokens anywhere,
// documents nested deeper than 128 levels, and duplicate keys.
std::variant<ParsedConfig, ParseError> parse_config(std::string_view json_text);

}  // namespace velm
