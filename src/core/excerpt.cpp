#include "core/excerpt.h"

namespace velm {

std::string_view quoted_part(std::string_view text) {
  if (text.size() <= kMaxQuotedBytes) return text;
  std::size_t end = kMaxQuotedBytes;
  // Back over continuation bytes (10xxxxxx) to the start of the character
  // that straddles the limit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string cut_note(std::string_view text) {
  if (text.size() <= kMaxQuotedBytes) return {};
  return "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace velm
