#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Messages that quote the user's input (a key, a string value) quote at most
// kMaxQuotedBytes of it: a configuration passed as a 10 MB string must not
// come back as a 10 MB exception or warning.
namespace velm {

inline constexpr std::size_t kMaxQuotedBytes = 100;

// `text` when it fits kMaxQuotedBytes, else its start, cut back to the last
// whole UTF-8 character within that length.
std::string_view quoted_part(std::string_view text);

// What follows the quoted part (and its closing quote) in a message: nothing
// when `text` was quoted whole, else "... ({size} bytes)".
std::string cut_note(std::string_view text);

}  // namespace velm
