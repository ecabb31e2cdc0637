#include "config/parse_config.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "config/float32_range.h"
#include "config/json_reader.h"
#include "core/excerpt.h"

namespace velm {
namespace {

using json::JsonReader;
using json::ValueKind;
using Value = JsonReader::Value;

// One pass over the document: the reader, the chain of keys (or positional
// indices) from the top-level record down to the value being read with the
// schema's names for them, the ignored-key paths and the numbers lost in 32
// bits met so far.
class Reading {
 public:
  explicit Reading(JsonReader& reader) : reader_(reader) {}

  JsonReader& reader() { return reader_; }
  std::vector<std::string> take_ignored() { return std::move(ignored_); }
  std::vector<std::string> take_out_of_range() { return std::move(out_of_range_); }

  // `segment` as written (a key, or an index in the positional form) and the
  // schema's field name it stands for.
  void push(std::string segment, std::string_view name) {
    path_.push_back(std::move(segment));
    names_.push_back(name);
  }
  void pop() {
    path_.pop_back();
    names_.pop_back();
  }
  void ignore(std::string_view key) {
    std::string path;
    for (const std::string& segment : path_) {
      path += segment;
      path += '.';
    }
    path += quoted_part(key);
    path += cut_note(key);
    ignored_.push_back(std::move(path));
  }

  // `element` is the position in a list, for the problem's text.
  float number(Value& value, std::optional<std::size_t> element = std::nullopt) {
    if (reader_.kind(value) != ValueKind::number) reader_.fail_type(value, "float");
    const json::JsonNumber n = reader_.number(value);
    if (auto loss = float32_loss(n)) {
      std::string at = where();
      if (element) at += "[" + std::to_string(*element) + "]";
      out_of_range_.push_back(float32_range_problem(at, n, *loss));
    }
    return n.to_float();
  }

  // A value of the bottom model, named in its checks' style.
  void bottom_number_lost(std::string_view variant_field, const json::JsonNumber& n,
                          std::string_view loss) {
    out_of_range_.push_back(float32_range_problem(where(variant_field), n, loss));
  }

  // null stands for "not given" in the optional numbers.
  std::optional<float> optional_number(Value& value) {
    if (reader_.kind(value) == ValueKind::null) return std::nullopt;
    return number(value);
  }

  // Levels in dB, where null stands for -infinity (silence), which JSON
  // cannot write.
  NumberList level_list(Value& value) {
    if (reader_.kind(value) != ValueKind::array) reader_.fail_type(value, "a sequence");
    NumberList levels;
    auto array = reader_.enter_array(value);
    reader_.for_each_element(array, [&](Value& element) {
      levels.push_back(reader_.kind(element) == ValueKind::null
                           ? -std::numeric_limits<float>::infinity()
                           : number(element));
    });
    reader_.leave();
    return levels;
  }

  NumberList number_list(Value& value) {
    if (reader_.kind(value) != ValueKind::array) reader_.fail_type(value, "a sequence");
    NumberList numbers;
    auto array = reader_.enter_array(value);
    reader_.for_each_element(array,
                             [&](Value& element) { numbers.push_back(number(element, numbers.size())); });
    reader_.leave();
    return numbers;
  }

  std::array<float, 3> triple(Value& value) {
    constexpr std::string_view kExpected = "an array of length 3";
    if (reader_.kind(value) != ValueKind::array) reader_.fail_type(value, kExpected);
    std::array<float, 3> out{};
    std::size_t count = 0;
    auto array = reader_.enter_array(value);
    reader_.for_each_element(array, [&](Value& element) {
      if (count == out.size()) {
        reader_.kind(element);  // a stray comma or bad token is reported as such
        reader_.fail(reader_.offset_of(element), "trailing characters");
      }
      out[count] = number(element, count);
      ++count;
    });
    const std::size_t close = reader_.closing_offset();
    reader_.leave();
    if (count < out.size()) {
      reader_.fail(close, "invalid length " + std::to_string(count) + ", expected " +
                              std::string(kExpected));
    }
    return out;
  }

  std::uint64_t size(Value& value) {
    constexpr std::string_view kExpected = "uint64";
    if (reader_.kind(value) != ValueKind::number) reader_.fail_type(value, kExpected);
    const json::JsonNumber n = reader_.number(value);
    switch (n.form) {
      case json::JsonNumber::Form::unsigned_integer: return n.u;
      case json::JsonNumber::Form::negative_integer:
        reader_.fail(reader_.offset_of(value), "invalid value: integer `" + std::to_string(n.i) +
                                                   "`, expected " + std::string(kExpected));
      case json::JsonNumber::Form::floating_point: break;
    }
    reader_.fail(reader_.offset_of(value),
                 "invalid type: " + json::describe_number(n) + ", expected " +
                     std::string(kExpected));
  }

  bool flag(Value& value) {
    if (reader_.kind(value) != ValueKind::boolean) reader_.fail_type(value, "a boolean");
    return reader_.boolean(value);
  }

  std::string text(Value& value) {
    if (reader_.kind(value) != ValueKind::string) reader_.fail_type(value, "a string");
    return std::string(reader_.string(value));
  }

 private:
  // The value being read named as the validation problems name it: "ssp:
  // c_m_s" for a field of a record; with `subfield`, the whole chain first
  // ("bathymetry.bottom_model: acoustic density_g_cm3").
  std::string where(std::string_view subfield = {}) const {
    const std::size_t chain = subfield.empty() ? names_.size() - 1 : names_.size();
    std::string text;
    for (std::size_t i = 0; i < chain; ++i) {
      if (i != 0) text += '.';
      text += names_[i];
    }
    return text + ": " + std::string(subfield.empty() ? names_.back() : subfield);
  }

  JsonReader& reader_;
  std::vector<std::string> path_;
  std::vector<std::string_view> names_;
  std::vector<std::string> ignored_;
  std::vector<std::string> out_of_range_;
};

// ---------------------------------------------------------------------------
// Records: a table of fields in declaration order, read from an object (keys
// in any order, unknown keys ignored and recorded) or from the positional
// array form (values in table order, trailing optional fields omissible).

template <class Record>
struct Field {
  std::string_view key;
  bool required;
  void (*read)(Reading&, Value&, Record&);
  // An optional key added after the record's original form: accepted in the
  // positional form after the original values, but not counted in the
  // "with N elements" of the length message, which keeps naming that form.
  bool extension = false;
};

template <class Record, std::size_t N>
struct Schema {
  std::string_view name;  // "struct SoundSpeed"
  std::array<Field<Record>, N> fields;
};

template <class Record, std::size_t N>
Record read_record(Reading& reading, Value& value, const Schema<Record, N>& schema) {
  JsonReader& reader = reading.reader();
  Record record{};
  const ValueKind kind = reader.kind(value);

  if (kind == ValueKind::object) {
    std::array<bool, N> seen{};
    auto object = reader.enter_object(value);
    reader.for_each_field(object, [&](std::string_view key, std::size_t key_offset, Value& member) {
      std::size_t index = 0;
      while (index < N && schema.fields[index].key != key) ++index;
      if (index == N) {
        reading.ignore(key);
        reader.skip(member);
        return;
      }
      if (seen[index]) reader.fail(key_offset, "duplicate field `" + std::string(key) + "`");
      seen[index] = true;
      reading.push(std::string(key), schema.fields[index].key);
      schema.fields[index].read(reading, member, record);
      reading.pop();
    });
    const std::size_t close = reader.closing_offset();
    reader.leave();
    for (std::size_t i = 0; i < N; ++i) {
      if (schema.fields[i].required && !seen[i]) {
        reader.fail(close, "missing field `" + std::string(schema.fields[i].key) + "`");
      }
    }
    return record;
  }

  if (kind == ValueKind::array) {
    std::size_t count = 0;
    auto array = reader.enter_array(value);
    reader.for_each_element(array, [&](Value& element) {
      if (count == N) {
        reader.kind(element);
        reader.fail(reader.offset_of(element), "trailing characters");
      }
      reading.push(std::to_string(count), schema.fields[count].key);
      schema.fields[count].read(reading, element, record);
      reading.pop();
      ++count;
    });
    const std::size_t close = reader.closing_offset();
    reader.leave();
    // Optional fields come last in every table, so the first field missing is
    // required exactly when fewer elements than required fields were given.
    if (count < N && schema.fields[count].required) {
      const auto original = std::count_if(schema.fields.begin(), schema.fields.end(),
                                          [](const Field<Record>& f) { return !f.extension; });
      reader.fail(close, "invalid length " + std::to_string(count) + ", expected " +
                             std::string(schema.name) + " with " + std::to_string(original) +
                             " elements");
    }
    return record;
  }

  reader.fail_type(value, schema.name);
}

// ---------------------------------------------------------------------------
// BottomBoundaryModel: the object is taken in whole first, because the "model"
// tag that decides how its other keys read may stand anywhere in it.

struct Captured {
  std::size_t offset = 0;
  bool is_number = false;
  bool is_null = false;
  json::JsonNumber number;
  std::string found;  // type-error text for anything but a number
};

struct CapturedField {
  std::string_view key;
  std::size_t key_offset = 0;
  Captured value;
};

Captured capture(JsonReader& reader, Value& value) {
  Captured c;
  c.offset = reader.offset_of(value);
  switch (reader.kind(value)) {
    case ValueKind::number:
      c.is_number = true;
      c.number = reader.number(value);
      return c;
    case ValueKind::null:
      c.is_null = true;
      c.found = "null";
      return c;
    case ValueKind::object:
      c.found = "map";
      break;
    case ValueKind::array:
      c.found = "sequence";
      break;
    case ValueKind::boolean:
      c.found = reader.boolean(value) ? "boolean `true`" : "boolean `false`";
      return c;
    case ValueKind::string:
      c.found = reader.describe(value);
      return c;
  }
  reader.skip(value);
  return c;
}

template <class Variant>
struct VariantField {
  std::string_view key;
  float Variant::*required = nullptr;
  std::optional<float> Variant::*optional = nullptr;
};

// `variant_name` is the lower-case tag ("acoustic"), for problem texts.
template <class Variant>
void assign(Reading& reading, std::string_view variant_name, const VariantField<Variant>& field,
            const Captured& value, Variant& variant) {
  JsonReader& reader = reading.reader();
  if (field.optional != nullptr && value.is_null) {
    variant.*field.optional = std::nullopt;
    return;
  }
  if (!value.is_number) {
    reader.fail(value.offset, "invalid type: " + value.found + ", expected float");
  }
  if (auto loss = float32_loss(value.number)) {
    reading.bottom_number_lost(std::string(variant_name) + " " + std::string(field.key),
                               value.number, *loss);
  }
  if (field.optional != nullptr) {
    variant.*field.optional = value.number.to_float();
  } else {
    variant.*field.required = value.number.to_float();
  }
}

constexpr std::array<VariantField<AcousticBottom>, 3> kAcousticFields{{
    {"compressional_speed_m_s", &AcousticBottom::compressional_speed_m_s, nullptr},
    {"density_g_cm3", &AcousticBottom::density_g_cm3, nullptr},
    {"compressional_attenuation_db_per_wavelength", nullptr,
     &AcousticBottom::compressional_attenuation_db_per_wavelength},
}};

constexpr std::array<VariantField<ElasticBottom>, 5> kElasticFields{{
    {"compressional_speed_m_s", &ElasticBottom::compressional_speed_m_s, nullptr},
    {"shear_speed_m_s", &ElasticBottom::shear_speed_m_s, nullptr},
    {"density_g_cm3", &ElasticBottom::density_g_cm3, nullptr},
    {"compressional_attenuation_db_per_wavelength", nullptr,
     &ElasticBottom::compressional_attenuation_db_per_wavelength},
    {"shear_attenuation_db_per_wavelength", nullptr,
     &ElasticBottom::shear_attenuation_db_per_wavelength},
}};

// Fills a variant from the captured keys; keys of no field are dropped.
template <class Variant, std::size_t N>
Variant from_keys(Reading& reading, std::string_view variant_name,
                  const std::vector<CapturedField>& members, std::size_t close,
                  const std::array<VariantField<Variant>, N>& fields) {
  JsonReader& reader = reading.reader();
  Variant variant{};
  std::array<bool, N> seen{};
  for (const CapturedField& member : members) {
    std::size_t index = 0;
    while (index < N && fields[index].key != member.key) ++index;
    if (index == N) continue;
    if (seen[index]) {
      reader.fail(member.key_offset, "duplicate field `" + std::string(member.key) + "`");
    }
    seen[index] = true;
    assign(reading, variant_name, fields[index], member.value, variant);
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required != nullptr && !seen[i]) {
      reader.fail(close, "missing field `" + std::string(fields[i].key) + "`");
    }
  }
  return variant;
}

enum class BottomTag { rigid, acoustic, elastic };

BottomTag read_tag(JsonReader& reader, Value& value) {
  if (reader.kind(value) != ValueKind::string) reader.fail_type(value, "variant identifier");
  const std::size_t offset = reader.offset_of(value);
  const std::string_view name = reader.string(value);
  if (name == "rigid") return BottomTag::rigid;
  if (name == "acoustic") return BottomTag::acoustic;
  if (name == "elastic") return BottomTag::elastic;
  reader.fail(offset, "unknown variant `" + std::string(quoted_part(name)) + "`" + cut_note(name) +
                          ", expected one of `rigid`, `acoustic`, `elastic`");
}

BottomBoundaryModel bottom_from_object(Reading& reading, Value& value) {
  JsonReader& reader = reading.reader();
  std::optional<BottomTag> tag;
  std::vector<CapturedField> members;
  auto object = reader.enter_object(value);
  reader.for_each_field(object, [&](std::string_view key, std::size_t key_offset, Value& member) {
    if (key == "model") {
      if (tag) reader.fail(key_offset, "duplicate field `model`");
      tag = read_tag(reader, member);
      return;
    }
    members.push_back({key, key_offset, capture(reader, member)});
  });
  const std::size_t close = reader.closing_offset();
  reader.leave();
  if (!tag) reader.fail(close, "missing field `model`");
  switch (*tag) {
    case BottomTag::rigid: return RigidBottom{};
    case BottomTag::acoustic:
      return from_keys(reading, "acoustic", members, close, kAcousticFields);
    case BottomTag::elastic: return from_keys(reading, "elastic", members, close, kElasticFields);
  }
  return RigidBottom{};
}

// Positional form: the tag first, then the variant's fields in table order.
template <class Variant, std::size_t N>
void assign_positional(Reading& reading, std::string_view variant_name, Value& element,
                       std::size_t index, const std::array<VariantField<Variant>, N>& fields,
                       Variant& variant) {
  JsonReader& reader = reading.reader();
  if (index >= N) {
    reader.kind(element);
    reader.fail(reader.offset_of(element), "trailing characters");
  }
  assign(reading, variant_name, fields[index], capture(reader, element), variant);
}

template <class Variant, std::size_t N>
void check_positional_length(JsonReader& reader, std::size_t count, std::size_t close,
                             const std::array<VariantField<Variant>, N>& fields,
                             std::string_view name) {
  if (count < N && fields[count].required != nullptr) {
    reader.fail(close, "invalid length " + std::to_string(count) +
                           ", expected struct variant BottomBoundaryModel::" + std::string(name) +
                           " with " + std::to_string(N) + " elements");
  }
}

BottomBoundaryModel bottom_from_array(Reading& reading, Value& value) {
  JsonReader& reader = reading.reader();
  std::optional<BottomTag> tag;
  BottomBoundaryModel model = RigidBottom{};
  std::size_t count = 0;  // elements after the tag
  auto array = reader.enter_array(value);
  reader.for_each_element(array, [&](Value& element) {
    if (!tag) {
      tag = read_tag(reader, element);
      if (*tag == BottomTag::acoustic) model = AcousticBottom{};
      if (*tag == BottomTag::elastic) model = ElasticBottom{};
      return;
    }
    switch (*tag) {
      case BottomTag::rigid:
        reader.kind(element);
        reader.fail(reader.offset_of(element), "trailing characters");
      case BottomTag::acoustic:
        assign_positional(reading, "acoustic", element, count, kAcousticFields,
                          std::get<AcousticBottom>(model));
        break;
      case BottomTag::elastic:
        assign_positional(reading, "elastic", element, count, kElasticFields,
                          std::get<ElasticBottom>(model));
        break;
    }
    ++count;
  });
  const std::size_t close = reader.closing_offset();
  reader.leave();
  if (!tag) {
    reader.fail(close, "invalid length 0, expected internally tagged enum BottomBoundaryModel");
  }
  if (*tag == BottomTag::acoustic) {
    check_positional_length(reader, count, close, kAcousticFields, "Acoustic");
  }
  if (*tag == BottomTag::elastic) {
    check_positional_length(reader, count, close, kElasticFields, "Elastic");
  }
  return model;
}

BottomBoundaryModel read_bottom_model(Reading& reading, Value& value) {
  JsonReader& reader = reading.reader();
  switch (reader.kind(value)) {
    case ValueKind::object: return bottom_from_object(reading, value);
    case ValueKind::array: return bottom_from_array(reading, value);
    default: reader.fail_type(value, "internally tagged enum BottomBoundaryModel");
  }
}

// ---------------------------------------------------------------------------
// IntegrationMethod: "euler" or "rk2", or {"rk2": null}.

IntegrationMethod method_named(JsonReader& reader, std::string_view name, std::size_t offset) {
  if (name == "euler") return IntegrationMethod::euler;
  if (name == "rk2") return IntegrationMethod::rk2;
  reader.fail(offset, "unknown variant `" + std::string(quoted_part(name)) + "`" + cut_note(name) +
                         ", expected `euler` or `rk2`");
}

IntegrationMethod read_integration_method(Reading& reading, Value& value) {
  JsonReader& reader = reading.reader();
  const std::size_t offset = reader.offset_of(value);
  switch (reader.kind(value)) {
    case ValueKind::string: return method_named(reader, reader.string(value), offset);
    case ValueKind::object: break;
    default: reader.fail(offset, "expected value");
  }
  std::optional<IntegrationMethod> method;
  auto object = reader.enter_object(value);
  reader.for_each_field(object, [&](std::string_view key, std::size_t key_offset, Value& unit) {
    if (method) reader.fail(key_offset, "invalid value: map, expected map with a single key");
    method = method_named(reader, key, key_offset);
    if (reader.kind(unit) != ValueKind::null) reader.fail_type(unit, "unit");
  });
  const std::size_t close = reader.closing_offset();
  reader.leave();
  if (!method) reader.fail(close, "invalid value: map, expected map with a single key");
  return *method;
}

// ---------------------------------------------------------------------------
// Names of the closed choices that are plain strings.

template <class Enum, std::size_t N>
Enum named(Reading& reading, Value& value,
           const std::array<std::pair<std::string_view, Enum>, N>& names,
           std::string_view expected) {
  JsonReader& reader = reading.reader();
  const std::size_t offset = reader.offset_of(value);
  const std::string name = reading.text(value);
  for (const auto& [text, choice] : names) {
    if (name == text) return choice;
  }
  reader.fail(offset, "unknown variant `" + std::string(quoted_part(name)) + "`" + cut_note(name) +
                          ", expected one of " + std::string(expected));
}

constexpr std::array<std::pair<std::string_view, AbsorptionModel>, 3> kAbsorptionModels{{
    {"none", AbsorptionModel::none},
    {"thorp", AbsorptionModel::thorp},
    {"francois_garrison", AbsorptionModel::francois_garrison},
}};

constexpr std::array<std::pair<std::string_view, TlMode>, 3> kTlModes{{
    {"coherent", TlMode::coherent},
    {"incoherent", TlMode::incoherent},
    {"semicoherent", TlMode::semicoherent},
}};

constexpr std::array<std::pair<std::string_view, BeamGeometry>, 2> kBeamGeometries{{
    {"3d", BeamGeometry::full_3d},
    {"2d", BeamGeometry::vertical_plane},
}};

// ---------------------------------------------------------------------------
// Schemas of the records, fields in declaration (= positional) order.

const Schema<Absorption, 5> kAbsorption{
    "struct Absorption",
    {{
        {"model", true,
         [](Reading& r, Value& v, Absorption& a) {
           a.model = named(r, v, kAbsorptionModels, "`none`, `thorp`, `francois_garrison`");
         }},
        {"temperature_c", false,
         [](Reading& r, Value& v, Absorption& a) { a.temperature_c = r.optional_number(v); }},
        {"salinity_ppt", false,
         [](Reading& r, Value& v, Absorption& a) { a.salinity_ppt = r.optional_number(v); }},
        {"ph", false, [](Reading& r, Value& v, Absorption& a) { a.ph = r.optional_number(v); }},
        {"depth_m", false,
         [](Reading& r, Value& v, Absorption& a) { a.depth_m = r.optional_number(v); }},
    }}};

const Schema<BeamPattern, 3> kBeamPattern{
    "struct BeamPattern",
    {{
        {"elevation_deg", true,
         [](Reading& r, Value& v, BeamPattern& p) { p.elevation_deg = r.number_list(v); }},
        {"level_db", true,
         [](Reading& r, Value& v, BeamPattern& p) { p.level_db = r.level_list(v); }},
        {"azimuth_deg", false,
         [](Reading& r, Value& v, BeamPattern& p) { p.azimuth_deg = r.number_list(v); }},
    }}};

const Schema<SoundSpeed, 5> kSoundSpeed{
    "struct SoundSpeed",
    {{
        {"x_ssp_m", true,
         [](Reading& r, Value& v, SoundSpeed& s) { s.x_ssp_m = r.number_list(v); }},
        {"y_ssp_m", true,
         [](Reading& r, Value& v, SoundSpeed& s) { s.y_ssp_m = r.number_list(v); }},
        {"z_ssp_m", true,
         [](Reading& r, Value& v, SoundSpeed& s) { s.z_ssp_m = r.number_list(v); }},
        {"c_m_s", true, [](Reading& r, Value& v, SoundSpeed& s) { s.c_m_s = r.number_list(v); }},
        {"absorption", false,
         [](Reading& r, Value& v, SoundSpeed& s) { s.absorption = read_record(r, v, kAbsorption); },
         true},
    }}};

const Schema<Bathymetry, 5> kBathymetry{
    "struct Bathymetry",
    {{
        {"x_bty_m", true,
         [](Reading& r, Value& v, Bathymetry& b) { b.x_bty_m = r.number_list(v); }},
        {"y_bty_m", true,
         [](Reading& r, Value& v, Bathymetry& b) { b.y_bty_m = r.number_list(v); }},
        {"z_bty_m", true,
         [](Reading& r, Value& v, Bathymetry& b) { b.z_bty_m = r.number_list(v); }},
        {"water_density_g_cm3", false,
         [](Reading& r, Value& v, Bathymetry& b) { b.water_density_g_cm3 = r.optional_number(v); }},
        {"bottom_model", false,
         [](Reading& r, Value& v, Bathymetry& b) { b.bottom_model = read_bottom_model(r, v); }},
    }}};

const Schema<Source, 5> kSource{
    "struct Source",
    {{
        {"position", true, [](Reading& r, Value& v, Source& s) { s.position = r.triple(v); }},
        {"freq_hz", true, [](Reading& r, Value& v, Source& s) { s.freq_hz = r.number_list(v); }},
        {"launch_elev_deg", true,
         [](Reading& r, Value& v, Source& s) { s.launch_elev_deg = r.number_list(v); }},
        {"launch_azim_deg", true,
         [](Reading& r, Value& v, Source& s) { s.launch_azim_deg = r.number_list(v); }},
        {"beam_pattern", false,
         [](Reading& r, Value& v, Source& s) {
           if (r.reader().kind(v) != ValueKind::null)
             s.beam_pattern = read_record(r, v, kBeamPattern);
         },
         true},
    }}};

const Schema<Receivers, 4> kReceivers{
    "struct Receivers",
    {{
        {"config_type", true,
         [](Reading& r, Value& v, Receivers& x) { x.config_type = r.text(v); }},
        {"x_rcvr_m", true,
         [](Reading& r, Value& v, Receivers& x) { x.x_rcvr_m = r.number_list(v); }},
        {"y_rcvr_m", true,
         [](Reading& r, Value& v, Receivers& x) { x.y_rcvr_m = r.number_list(v); }},
        {"z_rcvr_m", true,
         [](Reading& r, Value& v, Receivers& x) { x.z_rcvr_m = r.number_list(v); }},
    }}};

const Schema<BeamSettings, 11> kBeamSettings{
    "struct BeamSettings",
    {{
        {"step_m", true, [](Reading& r, Value& v, BeamSettings& b) { b.step_m = r.number(v); }},
        {"max_steps", true, [](Reading& r, Value& v, BeamSettings& b) { b.max_steps = r.size(v); }},
        {"max_range_m", true,
         [](Reading& r, Value& v, BeamSettings& b) { b.max_range_m = r.number(v); }},
        {"store_ray_paths", false,
         [](Reading& r, Value& v, BeamSettings& b) { b.store_ray_paths = r.flag(v); }},
        {"show_progress", false,
         [](Reading& r, Value& v, BeamSettings& b) { b.show_progress = r.flag(v); }},
        {"atomic_progress_counter", false,
         [](Reading& r, Value& v, BeamSettings& b) { b.atomic_progress_counter = r.flag(v); }},
        {"integration_method", false,
         [](Reading& r, Value& v, BeamSettings& b) {
           b.integration_method = read_integration_method(r, v);
         }},
        {"max_arrivals", false,
         [](Reading& r, Value& v, BeamSettings& b) { b.max_arrivals = r.size(v); }, true},
        {"tl_mode", false,
         [](Reading& r, Value& v, BeamSettings& b) {
           b.tl_mode = named(r, v, kTlModes, "`coherent`, `incoherent`, `semicoherent`");
         },
         true},
        {"paraxial_time", false,
         [](Reading& r, Value& v, BeamSettings& b) { b.paraxial_time = r.flag(v); }, true},
        {"geometry", false,
         [](Reading& r, Value& v, BeamSettings& b) {
           b.geometry = named(r, v, kBeamGeometries, "`3d`, `2d`");
         },
         true},
    }}};

const Schema<SimulationConfig, 5> kSimulationConfig{
    "struct SimulationConfig",
    {{
        {"ssp", true,
         [](Reading& r, Value& v, SimulationConfig& c) { c.ssp = read_record(r, v, kSoundSpeed); }},
        {"bathymetry", true,
         [](Reading& r, Value& v, SimulationConfig& c) {
           c.bathymetry = read_record(r, v, kBathymetry);
         }},
        {"source", true,
         [](Reading& r, Value& v, SimulationConfig& c) { c.source = read_record(r, v, kSource); }},
        {"receivers", true,
         [](Reading& r, Value& v, SimulationConfig& c) {
           c.receivers = read_record(r, v, kReceivers);
         }},
        {"beam", true,
         [](Reading& r, Value& v, SimulationConfig& c) {
           c.beam = read_record(r, v, kBeamSettings);
         }},
    }}};

}  // namespace

std::variant<ParsedConfig, ParseError> parse_config(std::string_view json_text) {
  try {
    JsonReader reader(json_text);
    Reading reading(reader);
    Value root = reader.root(kSimulationConfig.name);
    SimulationConfig config = read_record(reading, root, kSimulationConfig);
    return ParsedConfig{std::move(config), reading.take_ignored(), reading.take_out_of_range()};
  } catch (const json::ReadFailure& failure) {
    return ParseError{json::format_failure(failure, json_text)};
  }
}

}  // namespace velm
