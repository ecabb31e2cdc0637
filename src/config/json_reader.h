#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Pull reader over one JSON document for the schema-driven configuration
// reader: it walks the text once through simdjson On-Demand, classifies and
// converts scalars, enforces the nesting limit and turns every failure into a
// reason with the byte offset where reading stopped.
namespace velm::json {

// Deepest nesting of arrays and objects that a document may use; the level
// beyond it fails with "recursion limit exceeded".
inline constexpr int kMaxNesting = 128;

// The first failure met while reading. Thrown by JsonReader and caught by the
// schema reader, which turns it into one message; it never leaves parse_config.
// `offset` is the byte of the offending token, or kAtEnd when the text ran out.
struct ReadFailure {
  static constexpr std::size_t kAtEnd = static_cast<std::size_t>(-1);
  std::string reason;
  std::size_t offset = kAtEnd;
};

// "{reason} at line L column C": L counts '\n' before the offending byte, C is
// that byte's 1-based column. At the end of the text the position is the one
// after the last byte consumed (column 0 on an empty line).
std::string format_failure(const ReadFailure& failure, std::string_view text);

// JSON type of a value, judged from its first byte (literals are checked whole).
enum class ValueKind { object, array, string, boolean, null, number };

// A JSON number as written: integers that fit 64 bits stay exact, every other
// number (fraction, exponent or a wider integer) is the nearest double.
struct JsonNumber {
  enum class Form { unsigned_integer, negative_integer, floating_point };
  Form form = Form::unsigned_integer;
  std::uint64_t u = 0;  // unsigned_integer
  std::int64_t i = 0;   // negative_integer, always < 0
  double d = 0.0;       // floating_point

  // Nearest 32-bit float; magnitudes beyond the float range become infinities.
  float to_float() const;
};

// {found} text of a number in a type error: "integer `5`", "integer `-1`" or
// "floating point `1.5`".
std::string describe_number(const JsonNumber& number);

// Text for a double in a type error: shortest round-trip digits written
// without exponent, ".0" appended to whole values ("100.0", "1.5", "-0.0",
// "18446744073709552000.0" for 2^64, "0.000001" for 1e-6).
std::string format_double(double value);

// Reads one document. Values are simdjson On-Demand values, valid only while
// the reader walks forward past them; a value is read by exactly one call.
class JsonReader {
 public:
  using Value = simdjson::ondemand::value;

  // Copies the text into padded storage and indexes it. Throws ReadFailure for
  // text the indexer rejects anywhere in the buffer (unclosed string, control
  // character in a string, invalid UTF-8), even after the top-level value.
  explicit JsonReader(std::string_view text);
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // The top-level value when it is an object or array. Any other top-level
  // value fails as "invalid type: {found}, expected {expected}".
  Value root(std::string_view expected);

  // Byte offset of the first character of `value` in the text.
  std::size_t offset_of(Value& value) const;

  // Classifies `value`. Fails with "expected value" for a token that starts no
  // JSON value (NaN, Infinity), "invalid number" for '-' not followed by a
  // digit (-Infinity), "trailing comma" for a closing bracket after a comma,
  // "expected ident" for a misspelt literal, and at the end of the text.
  ValueKind kind(Value& value);

  // Readers of a value of known kind; each validates the whole token and reads
  // the value once (a second read of the same value is not allowed). number()
  // fails with "invalid number" for malformed digits and "number out of range"
  // beyond the double range (magnitudes below it read as zero).
  JsonNumber number(Value& value);
  bool boolean(Value& value);
  // Unescaped text, valid until the reader is destroyed.
  std::string_view string(Value& value);

  // Reads `value` completely and discards it: every nested key and string is
  // unescaped, every number parsed and the nesting limit applied.
  void skip(Value& value);

  // "invalid type: {found}, expected {expected}" at `value`, where found is
  // "boolean `true`", "integer `5`", "floating point `1.5`", "string \"abc\""
  // (quote, backslash and control characters escaped), "null", "sequence" or
  // "map". Reads the value as far as needed to describe it.
  [[noreturn]] void fail_type(Value& value, std::string_view expected);
  // The {found} text of fail_type alone, for values judged after being read.
  std::string describe(Value& value);
  [[noreturn]] void fail(std::size_t offset, std::string reason) const;

  // Opening a container counts one nesting level (failing beyond kMaxNesting);
  // leave() gives it back once its last element has been read.
  simdjson::ondemand::object enter_object(Value& value);
  simdjson::ondemand::array enter_array(Value& value);
  void leave() { --depth_; }

  // Offset of the closing brace or bracket of the container whose iteration
  // has just ended.
  std::size_t closing_offset();

  // Calls visit(key, key_offset, value) for each member in document order;
  // key is unescaped and key_offset is that of its opening quote.
  template <class Visit>
  void for_each_field(simdjson::ondemand::object& object, Visit&& visit);
  // Calls visit(value) for each element in order.
  template <class Visit>
  void for_each_element(simdjson::ondemand::array& array, Visit&& visit);

 private:
  std::string describe_document_scalar();
  JsonNumber parse_number(std::string_view token, std::size_t offset) const;
  ValueKind classify(std::string_view token, std::size_t offset) const;
  [[noreturn]] void fail_structure(bool in_object);

  std::string_view text_;
  simdjson::padded_string buffer_;
  simdjson::ondemand::parser parser_;
  simdjson::ondemand::document document_;
  int depth_ = 0;
};

template <class Visit>
void JsonReader::for_each_field(simdjson::ondemand::object& object, Visit&& visit) {
  for (auto member : object) {
    simdjson::ondemand::field field;
    if (std::move(member).get(field) != simdjson::SUCCESS) fail_structure(true);
    const std::size_t key_offset =
        static_cast<std::size_t>(field.key().raw() - buffer_.data()) - 1;
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) fail(key_offset, "invalid escape");
    visit(key, key_offset, field.value());
  }
}

template <class Visit>
void JsonReader::for_each_element(simdjson::ondemand::array& array, Visit&& visit) {
  for (auto element : array) {
    Value value;
    if (std::move(element).get(value) != simdjson::SUCCESS) fail_structure(false);
    visit(value);
  }
}

}  // namespace velm::json
