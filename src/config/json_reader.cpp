#include "config/json_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

#include "core/excerpt.h"

namespace velm::json {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A raw token runs up to the next token and so carries the whitespace after it.
std::string_view trim_right(std::string_view token) {
  while (!token.empty() && is_space(token.back())) token.remove_suffix(1);
  return token;
}

// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates and
// code points beyond U+10FFFF included), or the text size when there is none.
std::size_t first_invalid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + length > n) return i;
    if (s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k < length; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
    }
    i += length;
  }
  return n;
}

// Offset of the first raw control character inside a string literal.
std::size_t first_control_in_string(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (static_cast<unsigned char>(c) < 0x20) return i;
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    }
  }
  return ReadFailure::kAtEnd;
}

// Text of a string in a type error: quoted, with quote, backslash and control
// characters escaped so that the message stays on one unambiguous line, and
// cut to a short excerpt (core/excerpt.h).
std::string quote(std::string_view whole) {
  const std::string_view s = quoted_part(whole);
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out + cut_note(whole);
}

// Decimal exponent of the leading significant digit of a number that the
// double conversion rejected as out of range: positive means overflow.
long long leading_digit_exponent(std::string_view integer, std::string_view fraction,
                                 long long exponent) {
  const std::size_t first = integer.find_first_not_of('0');
  if (first != std::string_view::npos) {
    return static_cast<long long>(integer.size() - first) - 1 + exponent;
  }
  const std::size_t zeros = fraction.find_first_not_of('0');
  return -static_cast<long long>(zeros) - 1 + exponent;
}

}  // namespace

std::string format_failure(const ReadFailure& failure, std::string_view text) {
  // Position after the last byte consumed: the offending byte itself, or the
  // whole text when it ran out.
  const std::size_t consumed = failure.offset == ReadFailure::kAtEnd
                                   ? text.size()
                                   : std::min(failure.offset + 1, text.size());
  const std::string_view head = text.substr(0, consumed);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  const std::size_t last_newline = head.rfind('\n');
  const std::size_t column =
      last_newline == std::string_view::npos ? consumed : consumed - last_newline - 1;
  return failure.reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

float JsonNumber::to_float() const {
  switch (form) {
    case Form::unsigned_integer: return static_cast<float>(u);
    case Form::negative_integer: return static_cast<float>(i);
    case Form::floating_point: return static_cast<float>(d);
  }
  return 0.0f;
}

std::string format_double(double value) {
  // The shortest round-trip digits come from to_chars in scientific form,
  // "d.ddde±XX"; they are then placed around the decimal point, padded with
  // zeros (fixed-form to_chars would print the exact binary value instead).
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
  (void)ec;  // 64 characters always hold a double
  std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e_pos = text.find('e');
  std::string digits(text.substr(0, e_pos));
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int exponent = 0;
  std::string_view exponent_text = text.substr(e_pos + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const long long point = 1LL + exponent;  // digits before the decimal point
  const auto count = static_cast<long long>(digits.size());
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= count) {
    out += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

JsonReader::JsonReader(std::string_view text) : text_(text), buffer_(text) {
  const simdjson::error_code error = parser_.iterate(buffer_).get(document_);
  switch (error) {
    case simdjson::SUCCESS: return;
    case simdjson::EMPTY: fail(ReadFailure::kAtEnd, "EOF while parsing a value");
    case simdjson::UNCLOSED_STRING: fail(ReadFailure::kAtEnd, "EOF while parsing a string");
    case simdjson::UNESCAPED_CHARS:
      fail(first_control_in_string(text_),
           "control character (\\u0000-\\u001F) found while parsing a string");
    case simdjson::UTF8_ERROR: fail(first_invalid_utf8(text_), "invalid unicode code point");
    default: fail(0, std::string("malformed JSON: ") + simdjson::error_message(error));
  }
}

JsonReader::Value JsonReader::root(std::string_view expected) {
  std::string_view token;
  if (document_.raw_json_token().get(token) != simdjson::SUCCESS) {
    fail(ReadFailure::kAtEnd, "EOF while parsing a value");
  }
  const std::size_t offset = static_cast<std::size_t>(token.data() - buffer_.data());
  const ValueKind k = classify(token, offset);
  if (k != ValueKind::object && k != ValueKind::array) {
    fail(offset, "invalid type: " + describe_document_scalar() + ", expected " +
                     std::string(expected));
  }
  Value value;
  if (document_.get_value().get(value) != simdjson::SUCCESS) fail(offset, "expected value");
  return value;
}

std::size_t JsonReader::offset_of(Value& value) const {
  return static_cast<std::size_t>(value.raw_json_token().data() - buffer_.data());
}

ValueKind JsonReader::kind(Value& value) {
  return classify(value.raw_json_token(), offset_of(value));
}

ValueKind JsonReader::classify(std::string_view token, std::size_t offset) const {
  if (offset >= text_.size() || token.empty()) {
    fail(ReadFailure::kAtEnd, "EOF while parsing a value");
  }
  const auto literal = [&](std::string_view word, ValueKind k) {
    if (trim_right(token) != word) fail(offset, "expected ident");
    return k;
  };
  switch (token.front()) {
    case '{': return ValueKind::object;
    case '[': return ValueKind::array;
    case '"': return ValueKind::string;
    case 't': return literal("true", ValueKind::boolean);
    case 'f': return literal("false", ValueKind::boolean);
    case 'n': return literal("null", ValueKind::null);
    case '-':
      if (token.size() < 2 || !is_digit(token[1])) fail(offset, "invalid number");
      return ValueKind::number;
    case ']':
    case '}': {
      std::size_t p = offset;
      while (p > 0 && is_space(text_[p - 1])) --p;
      fail(offset, p > 0 && text_[p - 1] == ',' ? "trailing comma" : "expected value");
    }
    default:
      if (is_digit(token.front())) return ValueKind::number;
      // NaN, Infinity and every other stray word.
      fail(offset, "expected value");
  }
}

JsonNumber JsonReader::number(Value& value) {
  // simdjson's parser is the fast path; it is as strict as the grammar below
  // but gives up on integers beyond 64 bits and on doubles out of range, which
  // the slow path then reads or rejects with the right reason.
  const std::string_view token = value.raw_json_token();
  simdjson::ondemand::number n;
  if (value.get_number().get(n) != simdjson::SUCCESS) return parse_number(token, offset_of(value));
  JsonNumber number;
  switch (n.get_number_type()) {
    case simdjson::ondemand::number_type::signed_integer: {
      const std::int64_t i = n.get_int64();
      if (i < 0) {
        number.form = JsonNumber::Form::negative_integer;
        number.i = i;
      } else {
        number.u = static_cast<std::uint64_t>(i);
      }
      return number;
    }
    case simdjson::ondemand::number_type::unsigned_integer:
      number.u = n.get_uint64();
      return number;
    case simdjson::ondemand::number_type::floating_point_number: break;
  }
  number.form = JsonNumber::Form::floating_point;
  number.d = n.get_double();
  return number;
}

JsonNumber JsonReader::parse_number(std::string_view token, std::size_t offset) const {
  token = trim_right(token);
  const char* p = token.data();
  const char* const end = p + token.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;

  // Grammar of a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  const char* const integer_begin = p;
  if (p == end || !is_digit(*p)) fail(offset, "invalid number");
  if (*p == '0') {
    ++p;
  } else {
    while (p != end && is_digit(*p)) ++p;
  }
  const std::string_view integer(integer_begin, static_cast<std::size_t>(p - integer_begin));
  std::string_view fraction;
  bool has_exponent = false;
  long long exponent = 0;
  if (p != end && *p == '.') {
    const char* const fraction_begin = ++p;
    while (p != end && is_digit(*p)) ++p;
    if (p == fraction_begin) fail(offset, "invalid number");
    fraction = std::string_view(fraction_begin, static_cast<std::size_t>(p - fraction_begin));
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    has_exponent = true;
    ++p;
    const bool exponent_negative = p != end && *p == '-';
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const char* const exponent_begin = p;
    for (; p != end && is_digit(*p); ++p) {
      // Saturate: only the sign of a huge exponent matters (overflow or zero).
      exponent = std::min(exponent * 10 + (*p - '0'), 1'000'000'000LL);
    }
    if (p == exponent_begin) fail(offset, "invalid number");
    if (exponent_negative) exponent = -exponent;
  }
  if (p != end) fail(offset, "invalid number");

  JsonNumber number;
  if (fraction.empty() && !has_exponent) {
    // Integers are kept exact when they fit 64 bits.
    std::uint64_t magnitude = 0;
    const auto [rest, ec] =
        std::from_chars(integer.data(), integer.data() + integer.size(), magnitude);
    (void)rest;
    if (ec == std::errc{}) {
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (!negative || magnitude == 0) {
        number.form = JsonNumber::Form::unsigned_integer;
        number.u = magnitude;
        return number;
      }
      if (magnitude <= kMinMagnitude) {
        number.form = JsonNumber::Form::negative_integer;
        number.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(magnitude);
        return number;
      }
    }
  }
  number.form = JsonNumber::Form::floating_point;
  const auto [rest, ec] = std::from_chars(token.data(), end, number.d);
  (void)rest;
  if (ec == std::errc::result_out_of_range) {
    if (leading_digit_exponent(integer, fraction, exponent) > 0) {
      fail(offset, "number out of range");
    }
    number.d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc{}) {
    fail(offset, "invalid number");
  }
  return number;
}

bool JsonReader::boolean(Value& value) { return value.raw_json_token().front() == 't'; }

std::string_view JsonReader::string(Value& value) {
  std::string_view s;
  if (value.get_string().get(s) != simdjson::SUCCESS) fail(offset_of(value), "invalid escape");
  return s;
}

void JsonReader::skip(Value& value) {
  switch (kind(value)) {
    case ValueKind::object: {
      auto object = enter_object(value);
      for_each_field(object, [&](std::string_view, std::size_t, Value& member) { skip(member); });
      leave();
      return;
    }
    case ValueKind::array: {
      auto array = enter_array(value);
      for_each_element(array, [&](Value& element) { skip(element); });
      leave();
      return;
    }
    case ValueKind::string: string(value); return;
    case ValueKind::number: number(value); return;
    case ValueKind::boolean:
    case ValueKind::null: return;  // the literal was checked whole by kind()
  }
}

std::string JsonReader::describe(Value& value) {
  switch (kind(value)) {
    case ValueKind::object: return "map";
    case ValueKind::array: return "sequence";
    case ValueKind::null: return "null";
    case ValueKind::boolean: return boolean(value) ? "boolean `true`" : "boolean `false`";
    case ValueKind::string: return "string " + quote(string(value));
    case ValueKind::number: break;
  }
  return describe_number(number(value));
}

std::string describe_number(const JsonNumber& n) {
  switch (n.form) {
    case JsonNumber::Form::unsigned_integer: return "integer `" + std::to_string(n.u) + "`";
    case JsonNumber::Form::negative_integer: return "integer `" + std::to_string(n.i) + "`";
    case JsonNumber::Form::floating_point: break;
  }
  return "floating point `" + format_double(n.d) + "`";
}

std::string JsonReader::describe_document_scalar() {
  std::string_view token;
  if (document_.raw_json_token().get(token) != simdjson::SUCCESS) {
    fail(ReadFailure::kAtEnd, "EOF while parsing a value");
  }
  const std::size_t offset = static_cast<std::size_t>(token.data() - buffer_.data());
  switch (classify(token, offset)) {
    case ValueKind::null: return "null";
    case ValueKind::boolean: return token.front() == 't' ? "boolean `true`" : "boolean `false`";
    case ValueKind::string: {
      std::string_view s;
      if (document_.get_string().get(s) != simdjson::SUCCESS) fail(offset, "invalid escape");
      return "string " + quote(s);
    }
    case ValueKind::number: return describe_number(parse_number(token, offset));
    case ValueKind::object: return "map";
    case ValueKind::array: return "sequence";
  }
  return "map";
}

void JsonReader::fail_type(Value& value, std::string_view expected) {
  const std::size_t offset = offset_of(value);
  fail(offset, "invalid type: " + describe(value) + ", expected " + std::string(expected));
}

void JsonReader::fail(std::size_t offset, std::string reason) const {
  throw ReadFailure{std::move(reason), offset};
}

simdjson::ondemand::object JsonReader::enter_object(Value& value) {
  const std::size_t offset = offset_of(value);
  if (++depth_ > kMaxNesting) fail(offset, "recursion limit exceeded");
  simdjson::ondemand::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) fail_structure(true);
  return object;
}

simdjson::ondemand::array JsonReader::enter_array(Value& value) {
  const std::size_t offset = offset_of(value);
  if (++depth_ > kMaxNesting) fail(offset, "recursion limit exceeded");
  simdjson::ondemand::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) fail_structure(false);
  return array;
}

std::size_t JsonReader::closing_offset() {
  // Only whitespace lies between the closing bracket and the token the
  // iterator now stands on (or the end of the text).
  const char* location = nullptr;
  std::size_t p = text_.size();
  if (document_.current_location().get(location) == simdjson::SUCCESS) {
    p = std::min(p, static_cast<std::size_t>(location - buffer_.data()));
  }
  while (p > 0 && is_space(text_[p - 1])) --p;
  return p == 0 ? 0 : p - 1;
}

void JsonReader::fail_structure(bool in_object) {
  // simdjson stops on the token that broke the container's grammar; what was
  // expected there follows from the token before it.
  const char* location = nullptr;
  if (document_.current_location().get(location) != simdjson::SUCCESS ||
      static_cast<std::size_t>(location - buffer_.data()) >= text_.size()) {
    fail(ReadFailure::kAtEnd,
         in_object ? "EOF while parsing an object" : "EOF while parsing a list");
  }
  const std::size_t offset = static_cast<std::size_t>(location - buffer_.data());
  if (!in_object) fail(offset, "expected `,` or `]`");

  std::size_t p = offset;
  while (p > 0 && is_space(text_[p - 1])) --p;
  const char before = p > 0 ? text_[p - 1] : '\0';
  if (before == '{' || before == ',') {
    if (text_[offset] == '}' && before == ',') fail(offset, "trailing comma");
    fail(offset, text_[offset] == '"' ? "expected `:`" : "key must be a string");
  }
  if (before == '"') {
    // Find the opening quote of that string: the first quote going back that
    // is not escaped by an odd run of backslashes.
    std::size_t q = p - 1;
    while (q > 0) {
      --q;
      if (text_[q] != '"') continue;
      std::size_t backslashes = 0;
      while (q > backslashes && text_[q - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) break;
    }
    while (q > 0 && is_space(text_[q - 1])) --q;
    const char before_string = q > 0 ? text_[q - 1] : '\0';
    if (before_string == '{' || before_string == ',') fail(offset, "expected `:`");
  }
  fail(offset, "expected `,` or `}`");
}

}  // namespace velm::json
