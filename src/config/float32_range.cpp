#include "config/float32_range.h"

#include <charconv>
#include <cmath>

namespace velm {

std::optional<std::string_view> float32_loss(const json::JsonNumber& number) {
  if (number.form != json::JsonNumber::Form::floating_point) return std::nullopt;
  const float value = number.to_float();
  if (std::isinf(value) && std::isfinite(number.d)) {
    return value > 0.0f ? std::string_view("inf") : std::string_view("-inf");
  }
  if (value == 0.0f && number.d != 0.0) return std::string_view("0");
  return std::nullopt;
}

std::string float32_range_problem(std::string_view where, const json::JsonNumber& number,
                                  std::string_view loss) {
  char digits[64];
  const auto end = std::to_chars(digits, digits + sizeof digits, number.d).ptr;
  return std::string(where) + " value " + std::string(digits, end) +
         " is beyond the 32-bit float range (it would read as " + std::string(loss) + ")";
}

}  // namespace velm
