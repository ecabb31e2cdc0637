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
  // Numbers that do not survive the conversion to 32 bits (float32_range.h),
  // as validation problems in document order; they are stored as the
  // infinity or zero they become.
  std::vector<std::string> out_of_range;
};

struct ParseError {
  // Reason, then " at line " L " column " C (1-based) where reading stopped.
  std::string message;
};

// Reads the whole JSON document into a SimulationConfig in one pass. Checks
// form only (presence, JSON types, fixed lengths, enumeration names); value
// rules are validate_config's. Every value is read completely, ignored ones
// included, so NaN/Infinity tokens ("expected value"), -Infinity ("invalid
// number"), numbers beyond the double range ("number out of range") and
// nesting deeper than 128 levels ("recursion limit exceeded") fail anywhere.
// Bytes after the top-level value are not read, except that the indexer
// still rejects an unclosed string, a raw control character in a string or
// invalid UTF-8 there.
//
// Each record may also be written as an array of its field values in
// declaration order (trailing optional fields omissible); such a record adds
// the element index as a path segment ("0.comment"). bottom_model takes an
// object tagged by "model" (anywhere in it; keys of no field of the chosen
// variant are dropped without a warning) or an array with the tag first.
//
// Type errors read "invalid type: {found}, expected {expected}", where the
// 32-bit float type is named "float" and the unsigned count type "uint64".
// The column is that of the first byte of the offending value or key
// ("duplicate field"), of the closing brace or bracket for a missing field or
// a too short array ("{}" gives "missing field `ssp` at line 1 column 2"), of
// the extra element for "trailing characters", and of the last byte when the
// text ends early. Every failure discards the record and the ignored keys.
std::variant<ParsedConfig, ParseError> parse_config(std::string_view json_text);

}  // namespace velm
