#include "config/parse_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velm {
namespace {

// One small valid configuration on one line, as json.dumps writes it.
constexpr std::string_view kBase =
    R"({"ssp":{"x_ssp_m":[0,1000],"y_ssp_m":[0,1000],"z_ssp_m":[0,100],)"
    R"("c_m_s":[1500,1500,1500,1500,1500,1500,1500,1500]},)"
    R"("bathymetry":{"x_bty_m":[0,1000],"y_bty_m":[0,1000],"z_bty_m":[100,100,100,100]},)"
    R"("source":{"position":[0,0,10],"freq_hz":[100],"launch_elev_deg":[-10,10],)"
    R"("launch_azim_deg":[0]},)"
    R"("receivers":{"config_type":"grid","x_rcvr_m":[500],"y_rcvr_m":[0],"z_rcvr_m":[50]},)"
    R"("beam":{"step_m":5,"max_steps":100,"max_range_m":1000}})";

// kBase with the first occurrence of `from` replaced by `to`.
std::string edited(std::string_view from, std::string_view to) {
  std::string text(kBase);
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

ParsedConfig parsed(const std::string& text) {
  auto result = parse_config(text);
  if (auto* error = std::get_if<ParseError>(&result)) {
    ADD_FAILURE() << error->message << "\n  in " << text;
    return {};
  }
  return std::get<ParsedConfig>(std::move(result));
}

std::string error_of(const std::string& text) {
  auto result = parse_config(text);
  if (auto* error = std::get_if<ParseError>(&result)) return error->message;
  ADD_FAILURE() << "read without error: " << text;
  return {};
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
std::string nested_objects(int depth) {
  return repeated(R"({"a":)", depth) + "1" + std::string(depth, '}');
}

// ---------------------------------------------------------------------------
// Failures. A case edits kBase (or, with an empty `from`, is the whole text
// `to`); `at` is a piece of the document with '^' before the byte whose
// column the message must name.

struct FailureCase {
  const char* name;
  std::string from;
  std::string to;
  std::string reason;
  std::string at;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::string expected_message(const FailureCase& c, const std::string& text) {
  std::string marker = c.at;
  const std::size_t caret = marker.find('^');
  marker.erase(caret, 1);
  const std::size_t found = text.find(marker);
  EXPECT_NE(found, std::string::npos) << "marker " << c.at;
  return c.reason + " at line 1 column " + std::to_string(found + caret + 1);
}

class ParseConfigFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ParseConfigFailure, NamesReasonAndColumn) {
  const FailureCase& c = GetParam();
  const std::string text = c.from.empty() ? c.to : edited(c.from, c.to);
  EXPECT_EQ(error_of(text), expected_message(c, text)) << text;
}

const std::string kBeam = R"("beam":{"step_m":5,"max_steps":100,"max_range_m":1000})";
// The records of kBase, for documents in the positional form.
const std::string kSsp =
    R"({"x_ssp_m":[0,1000],"y_ssp_m":[0,1000],"z_ssp_m":[0,100],"c_m_s":[1500,1500,1500,1500,1500,1500,1500,1500]})";
const std::string kBathymetry = R"({"x_bty_m":[0,1000],"y_bty_m":[0,1000],"z_bty_m":[100,100,100,100]})";
const std::string kSource = R"({"position":[0,0,10],"freq_hz":[100],"launch_elev_deg":[-10,10],"launch_azim_deg":[0]})";
const std::string kReceivers = R"({"config_type":"grid","x_rcvr_m":[500],"y_rcvr_m":[0],"z_rcvr_m":[50]})";
const std::string kBottom = R"("z_bty_m":[100,100,100,100])";

std::string beam_with(const std::string& extra) {
  return R"("beam":{"step_m":5,"max_steps":100,"max_range_m":1000,)" + extra + "}";
}
std::string bottom_with(const std::string& model) {
  return kBottom + R"(,"bottom_model":)" + model;
}

const FailureCase kFailures[] = {
    // Missing and duplicate fields; the column of a missing one is the
    // closing brace of its object.
    {"EmptyObject", "", "{}", "missing field `ssp`", "{^}"},
    {"MissingNestedField", R"(,"c_m_s":[1500,1500,1500,1500,1500,1500,1500,1500])", "",
     "missing field `c_m_s`", "[0,100]^}"},
    {"DuplicateField", R"("max_range_m":1000)", R"("max_range_m":1000,"step_m":6)",
     "duplicate field `step_m`", R"(1000,^"step_m")"},
    {"DuplicateRecord", R"("beam":)", R"("ssp":{},"beam":)", "duplicate field `ssp`",
     R"(,^"ssp":{})"},

    // Wrong JSON types, one per {found} form and per {expected} word.
    {"BooleanForFloat", R"("step_m":5)", R"("step_m":true)",
     "invalid type: boolean `true`, expected float", R"("step_m":^true)"},
    {"StringForFloat", R"("step_m":5)", R"("step_m":"5")",
     "invalid type: string \"5\", expected float", R"("step_m":^"5")"},
    {"EscapedStringShownEscaped", R"("step_m":5)", R"("step_m":"a\"b\\c\n")",
     R"(invalid type: string "a\"b\\c\n", expected float)", R"("step_m":^")"},
    {"NullForFloat", R"("step_m":5)", R"("step_m":null)", "invalid type: null, expected float",
     R"("step_m":^null)"},
    {"ArrayForFloat", R"("step_m":5)", R"("step_m":[5])", "invalid type: sequence, expected float",
     R"("step_m":^[5])"},
    {"ObjectForFloat", R"("step_m":5)", R"("step_m":{})", "invalid type: map, expected float",
     R"("step_m":^{})"},
    {"IntegerForBoolean", "", R"({"beam":{"store_ray_paths":1}})",
     "invalid type: integer `1`, expected a boolean", ":^1"},
    {"NegativeIntegerForBoolean", "", R"({"beam":{"show_progress":-7}})",
     "invalid type: integer `-7`, expected a boolean", ":^-7"},
    {"FloatForBoolean", "", R"({"beam":{"show_progress":2.5e0}})",
     "invalid type: floating point `2.5`, expected a boolean", ":^2.5"},
    {"TinyFloatForBoolean", "", R"({"beam":{"show_progress":-1.25e-7}})",
     "invalid type: floating point `-0.000000125`, expected a boolean", ":^-1.25"},
    {"HugeFloatForBoolean", "", R"({"beam":{"show_progress":1e22}})",
     "invalid type: floating point `10000000000000000000000.0`, expected a boolean", ":^1e22"},
    {"NumberForString", R"("config_type":"grid")", R"("config_type":5)",
     "invalid type: integer `5`, expected a string", R"("config_type":^5)"},
    {"NumberForList", R"("x_ssp_m":[0,1000])", R"("x_ssp_m":0)",
     "invalid type: integer `0`, expected a sequence", R"("x_ssp_m":^0)"},
    {"StringInList", R"("x_ssp_m":[0,1000])", R"("x_ssp_m":[0,"a"])",
     "invalid type: string \"a\", expected float", R"([0,^"a"])"},
    {"NestedArrayInList", R"("x_ssp_m":[0,1000])", R"("x_ssp_m":[0,[1]])",
     "invalid type: sequence, expected float", "[0,^[1]]"},
    {"NullInList", R"("freq_hz":[100])", R"("freq_hz":[null])",
     "invalid type: null, expected float", "[^null]"},
    {"RecordAsNumber", R"("ssp":{)", R"("ssp":7,"x":{)",
     "invalid type: integer `7`, expected struct SoundSpeed", R"("ssp":^7)"},
    {"RecordAsString", "", R"({"receivers":"grid"})",
     "invalid type: string \"grid\", expected struct Receivers", R"(:^"grid")"},
    {"TopLevelNumber", "", "5", "invalid type: integer `5`, expected struct SimulationConfig",
     "^5"},
    {"TopLevelNull", "", " null", "invalid type: null, expected struct SimulationConfig", "^null"},

    // Unsigned step count.
    {"MaxStepsNegative", R"("max_steps":100)", R"("max_steps":-1)",
     "invalid value: integer `-1`, expected uint64", R"("max_steps":^-1)"},
    {"MaxStepsFraction", R"("max_steps":100)", R"("max_steps":100.5)",
     "invalid type: floating point `100.5`, expected uint64", R"("max_steps":^100.5)"},
    {"MaxStepsExponent", R"("max_steps":100)", R"("max_steps":1e2)",
     "invalid type: floating point `100.0`, expected uint64", R"("max_steps":^1e2)"},
    {"MaxStepsTwoToThe64", R"("max_steps":100)", R"("max_steps":18446744073709551616)",
     "invalid type: floating point `18446744073709552000.0`, expected uint64",
     R"("max_steps":^1844)"},
    {"MaxStepsBoolean", R"("max_steps":100)", R"("max_steps":false)",
     "invalid type: boolean `false`, expected uint64", R"("max_steps":^false)"},

    // Source position: exactly three numbers.
    {"PositionTooShort", R"("position":[0,0,10])", R"("position":[0,0])",
     "invalid length 2, expected an array of length 3", "[0,0^]"},
    {"PositionTooLong", R"("position":[0,0,10])", R"("position":[0,0,10,1])", "trailing characters",
     "[0,0,10,^1]"},
    {"PositionAsObject", R"("position":[0,0,10])", R"("position":{})",
     "invalid type: map, expected an array of length 3", R"("position":^{})"},

    // Integration method.
    {"MethodInCapitals", R"("max_range_m":1000)",
     R"("max_range_m":1000,"integration_method":"RK2")",
     "unknown variant `RK2`, expected `euler` or `rk2`", R"(:^"RK2")"},
    {"MethodNull", kBeam, beam_with(R"("integration_method":null)"), "expected value", ":^null"},
    {"MethodNumber", kBeam, beam_with(R"("integration_method":2)"), "expected value", ":^2}"},
    {"MethodBoolean", kBeam, beam_with(R"("integration_method":true)"), "expected value", ":^true"},
    {"MethodArray", kBeam, beam_with(R"("integration_method":["rk2"])"), "expected value",
     R"(:^["rk2"])"},
    {"MethodObjectUnknownName", kBeam, beam_with(R"("integration_method":{"rk4":null})"),
     "unknown variant `rk4`, expected `euler` or `rk2`", R"({^"rk4")"},
    {"MethodObjectWithValue", kBeam, beam_with(R"("integration_method":{"rk2":1})"),
     "invalid type: integer `1`, expected unit", R"("rk2":^1)"},
    {"MethodObjectEmpty", kBeam, beam_with(R"("integration_method":{})"),
     "invalid value: map, expected map with a single key", "{^}}}"},
    {"MethodObjectTwoKeys", kBeam, beam_with(R"("integration_method":{"rk2":null,"euler":null})"),
     "invalid value: map, expected map with a single key", R"(null,^"euler")"},

    // Bottom model.
    {"BottomModelAsString", kBottom, bottom_with(R"("rigid")"),
     "invalid type: string \"rigid\", expected internally tagged enum BottomBoundaryModel",
     R"(:^"rigid")"},
    {"BottomModelWithoutTag", kBottom, bottom_with(R"({"density_g_cm3":1.5})"),
     "missing field `model`", "1.5^}"},
    {"BottomModelUnknownTag", kBottom, bottom_with(R"({"model":"sand"})"),
     "unknown variant `sand`, expected one of `rigid`, `acoustic`, `elastic`", R"(:^"sand")"},
    {"BottomModelTagNotString", kBottom, bottom_with(R"({"model":1})"),
     "invalid type: integer `1`, expected variant identifier", R"("model":^1)"},
    {"BottomModelTagTwice", kBottom, bottom_with(R"({"model":"rigid","model":"rigid"})"),
     "duplicate field `model`", R"(,^"model")"},
    {"AcousticMissingDensity", kBottom,
     bottom_with(R"({"model":"acoustic","compressional_speed_m_s":1600})"),
     "missing field `density_g_cm3`", "1600^}"},
    {"AcousticDensityString", kBottom,
     bottom_with(R"({"density_g_cm3":"x","model":"acoustic","compressional_speed_m_s":1600})"),
     "invalid type: string \"x\", expected float", R"(:^"x")"},
    {"AcousticSpeedNull", kBottom,
     bottom_with(R"({"model":"acoustic","compressional_speed_m_s":null,"density_g_cm3":1})"),
     "invalid type: null, expected float", ":^null"},
    {"AcousticDuplicateDensity", kBottom,
     bottom_with(
         R"({"model":"acoustic","density_g_cm3":1,"compressional_speed_m_s":1600,"density_g_cm3":2})"),
     "duplicate field `density_g_cm3`", R"(1600,^"density)"},
    {"ElasticMissingShear", kBottom,
     bottom_with(R"({"model":"elastic","compressional_speed_m_s":1600,"density_g_cm3":1.5})"),
     "missing field `shear_speed_m_s`", "1.5^}"},
    {"AcousticPositionalTooShort", kBottom, bottom_with(R"(["acoustic",1600])"),
     "invalid length 1, expected struct variant BottomBoundaryModel::Acoustic with 3 elements",
     "1600^]"},
    {"ElasticPositionalTooShort", kBottom, bottom_with(R"(["elastic",1600,300])"),
     "invalid length 2, expected struct variant BottomBoundaryModel::Elastic with 5 elements",
     "300^]"},
    {"RigidPositionalTooLong", kBottom, bottom_with(R"(["rigid",1])"), "trailing characters",
     R"("rigid",^1)"},
    {"BottomPositionalEmpty", kBottom, bottom_with("[]"),
     "invalid length 0, expected internally tagged enum BottomBoundaryModel", "[^]"},

    // Positional records.
    {"PositionalRecordTooShort", R"({"x_ssp_m":[0,1000],"y_ssp_m":[0,1000],"z_ssp_m":[0,100],)",
     R"([[0,1000],[0,1000],[0,100]],"x":{)",
     "invalid length 3, expected struct SoundSpeed with 4 elements", "[0,100]^]"},
    {"PositionalRecordTooLong", kBeam,
     R"("beam":[5,100,1000,false,false,false,"rk2",20,"coherent",true,"3d",0])",
     "trailing characters", R"("3d",^0])"},
    {"MaxArrivalsNegative", kBeam, beam_with(R"("max_arrivals":-1)"),
     "invalid value: integer `-1`, expected uint64", R"("max_arrivals":^-1)"},
    {"PositionalParaxialTimeNotBoolean", kBeam,
     R"("beam":[5,100,1000,false,false,false,"rk2",20,"coherent",0])",
     "invalid type: integer `0`, expected a boolean", R"("coherent",^0])"},
    {"ParaxialTimeNotBoolean", kBeam, beam_with(R"("paraxial_time":"yes")"),
     R"(invalid type: string "yes", expected a boolean)", R"(:^"yes")"},
    {"GeometryUnknown", kBeam, beam_with(R"("geometry":"2D")"),
     "unknown variant `2D`, expected one of `3d`, `2d`", R"(:^"2D")"},
    {"PositionalConfigTooLong", "",
     "[" + kSsp + "," + kBathymetry + "," + kSource + "," + kReceivers + "," + kBeam.substr(7) +
         ",{}]",
     "trailing characters", "1000},^{}]"},
    {"PositionalConfigTooShort", "", R"([])",
     "invalid length 0, expected struct SimulationConfig with 5 elements", "[^]"},

    // Malformed JSON, including the non-finite tokens Python writes.
    {"NaNInList", "[1500,1500,1500,1500,1500", "[1500,NaN,1500,1500,1500", "expected value",
     "[1500,^NaN"},
    {"InfinityInList", "[1500,1500,1500,1500,1500", "[1500,Infinity,1500,1500,1500",
     "expected value", "[1500,^Infinity"},
    {"MinusInfinityInList", "[1500,1500,1500,1500,1500", "[1500,-Infinity,1500,1500,1500",
     "invalid number", "[1500,^-Infinity"},
    {"NaNAsRecordValue", R"("step_m":5)", R"("step_m":NaN)", "expected value", ":^NaN"},
    {"NaNInsideIgnoredValue", R"("beam":)", R"("note":{"a":[1,{"b":[NaN]}]},"beam":)",
     "expected value", "[^NaN]"},
    {"NaNInsideDroppedBottomKey", kBottom, bottom_with(R"({"model":"rigid","porosity":[0.4,NaN]})"),
     "expected value", ",^NaN]"},
    {"NaNInsideRigidTagOrderIrrelevant", kBottom,
     bottom_with(R"({"porosity":{"a":NaN},"model":"rigid"})"), "expected value", ":^NaN}"},
    {"NumberOutOfRange", "[1500,1500,1500,1500,1500", "[1500,1e400,1500,1500,1500",
     "number out of range", "[1500,^1e400"},
    {"NumberOutOfRangeIgnored", R"("beam":)", R"("note":[-2e308],"beam":)", "number out of range",
     "[^-2e308]"},
    {"LeadingZero", R"("step_m":5)", R"("step_m":05)", "invalid number", ":^05"},
    {"FractionWithoutDigits", R"("step_m":5)", R"("step_m":5.)", "invalid number", ":^5."},
    {"ExponentWithoutDigits", R"("step_m":5)", R"("step_m":1E+)", "invalid number", ":^1E+"},
    {"NegativeLeadingZero", R"("step_m":5)", R"("step_m":-01)", "invalid number", ":^-01"},
    {"PointBeforeExponent", R"("step_m":5)", R"("step_m":1.e5)", "invalid number", ":^1.e5"},
    {"LetterAfterNumber", "[0,1000]", "[0,1000x]", "invalid number", "[0,^1000x]"},
    {"MisspeltLiteral", "", R"({"note":tru})", "expected ident", ":^tru"},
    {"TrailingCommaInArray", "[0,1000]", "[0,1000,]", "trailing comma", "[0,1000,^]"},
    {"TrailingCommaInObject", R"("max_range_m":1000})", R"("max_range_m":1000,})", "trailing comma",
     "1000,^}"},
    {"MissingColon", R"("step_m":5)", R"("step_m" 5)", "expected `:`", R"("step_m" ^5)"},
    {"MissingComma", R"("step_m":5,)", R"("step_m":5 )", "expected `,` or `}`",
     R"(5 ^"max_steps")"},
    {"MissingCommaInArray", "[0,1000]", "[0 1000]", "expected `,` or `]`", "[0 ^1000]"},
    {"KeyNotString", "", "{1:2}", "key must be a string", "{^1"},
    {"BadEscape", R"("config_type":"grid")", R"("config_type":"gr\xd")", "invalid escape",
     R"(:^"gr)"},
    {"EndOfInputInList", "", R"({"ssp":{"x_ssp_m":[1,2)", "EOF while parsing a list", "[1,^2"},
    {"EndOfInputInObject", "", R"({"ssp":{"x_ssp_m":[1,2],)", "EOF while parsing an object",
     "2]^,"},
    {"UnterminatedString", "", R"({"ssp)", "EOF while parsing a string", "{\"ss^p"},

    // Nesting: the top-level object is level 1, so 127 arrays inside an
    // ignored key reach the limit of 128 and one more exceeds it.
    {"RecursionLimitInIgnoredValue", R"("beam":)",
     R"("deep":)" + nested_arrays(128) + R"(,"beam":)", "recursion limit exceeded",
     R"("deep":)" + std::string(127, '[') + "^["},
    {"RecursionLimitInNestedObjects", "", R"({"deep":)" + nested_objects(128) + "}",
     "recursion limit exceeded", R"({"deep":)" + repeated(R"({"a":)", 127) + "^{"},
};

INSTANTIATE_TEST_SUITE_P(ParseConfig, ParseConfigFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST(ParseConfig, CountsLinesAndColumnsAcrossNewlines) {
  EXPECT_EQ(error_of("{\n  \"ssp\":\n    NaN}"), "expected value at line 3 column 5");
  EXPECT_EQ(error_of("{\n}"), "missing field `ssp` at line 2 column 1");
  EXPECT_EQ(error_of("{\n"), "EOF while parsing an object at line 2 column 0");
  EXPECT_EQ(error_of(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(error_of(" \n "), "EOF while parsing a value at line 2 column 1");
}

// ---------------------------------------------------------------------------
// Successful reads.

TEST(ParseConfig, ReadsEveryFieldOfTheBaseConfiguration) {
  const ParsedConfig p = parsed(std::string(kBase));
  const SimulationConfig& c = p.config;
  EXPECT_EQ(c.ssp.x_ssp_m, (NumberList{0.0f, 1000.0f}));
  EXPECT_EQ(c.ssp.z_ssp_m, (NumberList{0.0f, 100.0f}));
  EXPECT_EQ(c.ssp.c_m_s, NumberList(8, 1500.0f));
  EXPECT_EQ(c.bathymetry.z_bty_m, NumberList(4, 100.0f));
  EXPECT_EQ(c.source.position, (std::array<float, 3>{0.0f, 0.0f, 10.0f}));
  EXPECT_EQ(c.source.launch_elev_deg, (NumberList{-10.0f, 10.0f}));
  EXPECT_EQ(c.receivers.config_type, "grid");
  EXPECT_EQ(c.receivers.z_rcvr_m, NumberList{50.0f});
  EXPECT_EQ(c.beam.step_m, 5.0f);
  EXPECT_EQ(c.beam.max_steps, 100u);
  EXPECT_EQ(c.beam.max_range_m, 1000.0f);
  EXPECT_TRUE(p.ignored_keys.empty());
}

TEST(ParseConfig, LeftOutOptionalFieldsTakeTheirDefaults) {
  const SimulationConfig c = parsed(std::string(kBase)).config;
  EXPECT_TRUE(std::holds_alternative<RigidBottom>(c.bathymetry.bottom_model));
  EXPECT_FALSE(c.bathymetry.water_density_g_cm3.has_value());
  EXPECT_FALSE(c.beam.store_ray_paths);
  EXPECT_FALSE(c.beam.show_progress);
  EXPECT_FALSE(c.beam.atomic_progress_counter);
  EXPECT_EQ(c.beam.integration_method, IntegrationMethod::euler);
  EXPECT_EQ(c.beam.max_arrivals, 0u);
  EXPECT_FALSE(c.beam.paraxial_time);
  EXPECT_EQ(c.beam.geometry, BeamGeometry::full_3d);
}

TEST(ParseConfig, OptionalFieldsReadWhenGiven) {
  const SimulationConfig c =
      parsed(edited(kBeam, beam_with(R"("store_ray_paths":true,"show_progress":false,)"
                                     R"("atomic_progress_counter":true,"integration_method":"rk2",)"
                                     R"("max_arrivals":20,"paraxial_time":true,"geometry":"2d")")))
          .config;
  EXPECT_EQ(c.beam.max_arrivals, 20u);
  EXPECT_TRUE(c.beam.store_ray_paths);
  EXPECT_FALSE(c.beam.show_progress);
  EXPECT_TRUE(c.beam.atomic_progress_counter);
  EXPECT_EQ(c.beam.integration_method, IntegrationMethod::rk2);
  EXPECT_TRUE(c.beam.paraxial_time);
  // The positional form takes it after the arrival count and the TL mode.
  EXPECT_TRUE(parsed(edited(kBeam, R"("beam":[5,100,1000,false,false,false,"rk2",0,"coherent",true])"))
                  .config.beam.paraxial_time);
  EXPECT_EQ(c.beam.geometry, BeamGeometry::vertical_plane);
  // ... and the geometry after the paraxial time.
  EXPECT_EQ(
      parsed(edited(kBeam, R"("beam":[5,100,1000,false,false,false,"rk2",0,"coherent",true,"2d"])"))
          .config.beam.geometry,
      BeamGeometry::vertical_plane);
}

TEST(ParseConfig, WaterDensityNullMeansNotGiven) {
  const auto with = [](const char* density) {
    return parsed(edited(kBottom, kBottom + R"(,"water_density_g_cm3":)" + density))
        .config.bathymetry.water_density_g_cm3;
  };
  EXPECT_FALSE(with("null").has_value());
  EXPECT_EQ(with("1.025"), 1.025f);
}

TEST(ParseConfig, IntegrationMethodAsSingleKeyObject) {
  const struct {
    const char* json;
    IntegrationMethod method;
  } cases[] = {{R"("euler")", IntegrationMethod::euler},
               {R"({"rk2":null})", IntegrationMethod::rk2},
               {R"({"euler": null })", IntegrationMethod::euler}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parsed(edited(kBeam, beam_with(std::string(R"("integration_method":)") + c.json)))
                  .config.beam.integration_method,
              c.method);
  }
}

TEST(ParseConfig, EveryNumberFormReadsAsTheNearestFloat) {
  const ParsedConfig p = parsed(edited(
      R"("x_ssp_m":[0,1000])",
      R"("x_ssp_m":[1500,-3,0.1,-0.0,16777217,18446744073709551615,-9223372036854775808,)"
      R"(99999999999999999999999,1e39,-1e39,1e-400,2.5E+2])"));
  const NumberList& x = p.config.ssp.x_ssp_m;
  ASSERT_EQ(x.size(), 12u);
  EXPECT_EQ(x[0], 1500.0f);
  EXPECT_EQ(x[1], -3.0f);
  EXPECT_EQ(x[2], 0.1f);
  EXPECT_TRUE(x[3] == 0.0f && std::signbit(x[3]));
  EXPECT_EQ(x[4], 16777216.0f);  // 2^24 + 1 rounds to even
  EXPECT_EQ(x[5], 18446744073709551616.0f);
  EXPECT_EQ(x[6], -9223372036854775808.0f);
  EXPECT_EQ(x[7], 1e23f);
  EXPECT_EQ(x[8], std::numeric_limits<float>::infinity());  // beyond the float range
  EXPECT_EQ(x[9], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(x[10], 0.0f);  // below the double range
  EXPECT_EQ(x[11], 250.0f);
}

TEST(ParseConfig, MaxStepsCoversTheWholeUnsignedRange) {
  for (const char* steps : {"0", "18446744073709551615"}) {
    SCOPED_TRACE(steps);
    EXPECT_EQ(parsed(edited(R"("max_steps":100)", std::string(R"("max_steps":)") + steps))
                  .config.beam.max_steps,
              std::stoull(steps));
  }
}

TEST(ParseConfig, BottomModelVariants) {
  const auto model = [](const std::string& json) {
    return parsed(edited(kBottom, bottom_with(json))).config.bathymetry.bottom_model;
  };
  EXPECT_TRUE(std::holds_alternative<RigidBottom>(model(R"({"model":"rigid","porosity":0.4})")));

  // Tag last, attenuation null, an extra key dropped.
  const auto acoustic = std::get<AcousticBottom>(
      model(R"({"compressional_speed_m_s":1600,"density_g_cm3":1.5,)"
            R"("compressional_attenuation_db_per_wavelength":null,"porosity":0.4,"model":"acoustic"})"));
  EXPECT_EQ(acoustic.compressional_speed_m_s, 1600.0f);
  EXPECT_EQ(acoustic.density_g_cm3, 1.5f);
  EXPECT_FALSE(acoustic.compressional_attenuation_db_per_wavelength.has_value());

  const auto elastic = std::get<ElasticBottom>(
      model(R"({"model":"elastic","compressional_speed_m_s":1600,"shear_speed_m_s":300,)"
            R"("density_g_cm3":1.8,"compressional_attenuation_db_per_wavelength":0.5,)"
            R"("shear_attenuation_db_per_wavelength":1})"));
  EXPECT_EQ(elastic.shear_speed_m_s, 300.0f);
  EXPECT_EQ(elastic.density_g_cm3, 1.8f);
  EXPECT_EQ(elastic.compressional_attenuation_db_per_wavelength, 0.5f);
  EXPECT_EQ(elastic.shear_attenuation_db_per_wavelength, 1.0f);

  // Positional form: the tag, then the fields in order; optional ones omissible.
  const auto positional = std::get<AcousticBottom>(model(R"(["acoustic",1600,1.5])"));
  EXPECT_EQ(positional.density_g_cm3, 1.5f);
  EXPECT_FALSE(positional.compressional_attenuation_db_per_wavelength.has_value());
  EXPECT_EQ(std::get<ElasticBottom>(model(R"(["elastic",1600,300,1.8,0.5,0.25])"))
                .shear_attenuation_db_per_wavelength,
            0.25f);
}

TEST(ParseConfig, IgnoredKeysAreReportedByPathInDocumentOrder) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> ignored;
  } cases[] = {
      {"TopLevel", edited(R"({"ssp")", R"({"comment":"x","ssp")"), {"comment"}},
      {"InBeam", edited(kBeam, beam_with(R"("gain":2)")), {"beam.gain"}},
      {"BothInDocumentOrder",
       edited(kBeam, beam_with(R"("gain":2},"comment":{"a":1)")), {"beam.gain", "comment"}},
      {"NestedValueReportedOnce",
       edited(R"({"ssp")", R"({"meta":{"a":{"b":[1,{"c":null}]},"d":"e"},"ssp")"), {"meta"}},
      {"UnknownKeyTwice", edited(R"({"ssp")", R"({"note":1,"note":2,"ssp")"), {"note", "note"}},
      {"BottomModelExtrasDropped",
       edited(kBottom, bottom_with(R"({"model":"acoustic","porosity":0.4,)"
                                   R"("compressional_speed_m_s":1600,"density_g_cm3":1.5})")),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsed(c.text).ignored_keys, c.ignored);
  }
}

TEST(ParseConfig, PositionalFormReadsLikeTheObjectForm) {
  // Every record positional except beam, which shows the index segment of an
  // object inside the positional top level.
  const std::string positional =
      R"([{"comment":0,"x_ssp_m":[0,1000],"y_ssp_m":[0,1000],"z_ssp_m":[0,100],)"
      R"("c_m_s":[1500,1500,1500,1500,1500,1500,1500,1500]},)"
      R"([[0,1000],[0,1000],[100,100,100,100],null,{"model":"rigid"}],)"
      R"([[0,0,10],[100],[-10,10],[0]],)"
      R"(["grid",[500],[0],[50]],)"
      R"({"step_m":5,"max_steps":100,"max_range_m":1000,"gain":{"x":[1]}}])";
  const ParsedConfig p = parsed(positional);
  const SimulationConfig reference = parsed(std::string(kBase)).config;
  EXPECT_EQ(p.config.ssp.c_m_s, reference.ssp.c_m_s);
  EXPECT_EQ(p.config.bathymetry.z_bty_m, reference.bathymetry.z_bty_m);
  EXPECT_FALSE(p.config.bathymetry.water_density_g_cm3.has_value());
  EXPECT_EQ(p.config.source.position, reference.source.position);
  EXPECT_EQ(p.config.source.launch_elev_deg, reference.source.launch_elev_deg);
  EXPECT_EQ(p.config.receivers.x_rcvr_m, reference.receivers.x_rcvr_m);
  EXPECT_EQ(p.config.beam.max_steps, 100u);
  EXPECT_EQ(p.ignored_keys, (std::vector<std::string>{"0.comment", "4.gain"}));

  // Trailing optional fields left out take their defaults.
  const BeamSettings beam = parsed(edited(kBeam, R"("beam":[5,100,1000,true])")).config.beam;
  EXPECT_TRUE(beam.store_ray_paths);
  EXPECT_FALSE(beam.show_progress);
  EXPECT_EQ(beam.integration_method, IntegrationMethod::euler);
  const BeamSettings all =
      parsed(edited(kBeam, R"("beam":[5,100,1000,false,false,false,"rk2",20])")).config.beam;
  EXPECT_EQ(all.max_arrivals, 20u);
}

TEST(ParseConfig, NestingUpToTheLimitIsRead) {
  // Top-level object plus 127 arrays: exactly 128 levels.
  EXPECT_EQ(parsed(edited(R"({"ssp")", R"({"deep":)" + nested_arrays(127) + R"(,"ssp")"))
                .ignored_keys,
            std::vector<std::string>{"deep"});
}

TEST(ParseConfig, TextAfterTheTopLevelValueIsNotExamined) {
  EXPECT_EQ(parsed(std::string(kBase) + " ]} 5 trailing").config.beam.max_steps, 100u);
}

}  // namespace
}  // namespace velm
