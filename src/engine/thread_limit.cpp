/*
 * Turns the thread-limit environment value into the pool's concurrency: trimmed strips blanks,
 * parse_thread_limit accepts only a whole number of at least 1, and pool_concurrency uses the
 * available count when the value is unset or blank, stops fatally on a bad value, and otherwise
 * caps the request at the available count.
 */
#include "engine/thread_limit.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "core/fatal_error.h"

namespace velm {

namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::optional<int> parse_thread_limit(std::string_view text) {
  const std::string_view digits = trimmed(text);
  int value = 0;
  // from_chars takes no sign and no blanks, and reports overflow.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Example: " 12x" trims to "12x" and from_chars stops after 12, so end falls short and the text
  // is rejected; "0" parses but fails value < 1.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 1) {
    return std::nullopt;
  }
  return value;
}

int pool_concurrency(const char* setting, int available) {
  if (setting == nullptr || trimmed(setting).empty()) return available;
  const std::optional<int> limit = parse_thread_limit(setting);
  if (!limit) {
    fatal(std::string(kThreadLimitVariable) +
          ": expected a whole number of threads of at least 1, got '" + setting + "'");
  }
  return std::min(*limit, available);
}

}  // namespace velm
