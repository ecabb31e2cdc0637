// Fuzz target of the configuration reader: any bytes go through
// parse_config and, when they read, validate_config. Every outcome is either a
// configuration or a message; a crash, a sanitizer report or an exception is
// a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "config/parse_config.h"
#include "config/validate_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = velm::parse_config(text);
  if (auto* input = std::get_if<velm::ParsedConfig>(&parsed)) {
    velm::validate_config(input->config, std::move(input->out_of_range));
  }
  return 0;
}
