#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/json_reader.h"

// Numbers of the configuration are read as doubles (or 64-bit integers) and
// stored as 32-bit floats. A value beyond the float range would become an
// infinity and a tiny one zero, silently turning a typo into a NaN field or an
// empty result; such values are validation problems instead.
namespace velm {

// What `number` becomes in 32 bits when the conversion loses it: "inf" or
// "-inf" for a finite value beyond the float range, "0" for a non-zero value
// below the smallest subnormal. Nothing when the value survives (every
// integer of 64 bits does).
std::optional<std::string_view> float32_loss(const json::JsonNumber& number);

// "{where} value {number} is beyond the 32-bit float range (it would read as
// {loss})", the number in its shortest round-trip decimal form, with an
// exponent when that is shorter ("1e+39").
std::string float32_range_problem(std::string_view where, const json::JsonNumber& number,
                                  std::string_view loss);

}  // namespace velm
