/*
 * Turns the caller's configuration object into a validated SimulationConfig and issues the Python
 * warnings of reading and of the run. The object goes through json.dumps, its UTF-8 text through
 * parse_config and then validate_config. The collected notices are then passed to warnings.warn
 * one at a time. Each step stops at its first failure with a RuntimeError whose prefix names that
 * step.
 */
#include "python_bindings/config_input.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/parse_config.h"
#include "config/validate_config.h"
#include "python_bindings/python_errors.h"

namespace velm::python {

namespace {

// json.dumps with the interpreter's defaults: ASCII only, non-finite floats
// written as NaN/Infinity (which the reader rejects), keys in insertion order.
PyRef config_to_json(PyObject* config) {
  PyRef json(PyImport_ImportModule("json"));
  if (!json) {
    raise_runtime_from_pending("failed to import json: ");
    return PyRef();
  }
  PyRef dumps(PyObject_GetAttrString(json.get(), "dumps"));
  // A failed attribute lookup skips the call, so the single null check after it covers both steps
  // and leaves the lookup's error pending.
  PyRef text(dumps ? PyObject_CallOneArg(dumps.get(), config) : nullptr);
  if (!text) raise_runtime_from_pending("json.dumps failed: ");
  return text;
}

bool issue_warnings(const std::vector<std::string>& texts) {
  if (texts.empty()) return true;
  PyRef warnings(PyImport_ImportModule("warnings"));
  if (!warnings) {
    raise_runtime_from_pending("failed to import warnings: ");
    return false;
  }
  // A failed lookup is not checked here; the first loop pass, which always runs since texts is
  // non-empty, reports it as a warnings.warn failure.
  PyRef warn(PyObject_GetAttrString(warnings.get(), "warn"));
  for (const std::string& text : texts) {
    const std::string message = "velm: " + text;
    PyRef py_message = text_object(message);
    PyRef outcome(warn && py_message ? PyObject_CallOneArg(warn.get(), py_message.get()) : nullptr);
    if (!outcome) {
      raise_runtime_from_pending("warnings.warn failed: ");
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<SimulationConfig> read_validated_config(PyObject* py_cfg) {
  PyRef json_text = config_to_json(py_cfg);
  if (!json_text) return std::nullopt;
  Py_ssize_t length = 0;
  // The UTF-8 buffer belongs to json_text, which stays alive until the parse below has finished
  // reading it.
  const char* utf8 = PyUnicode_AsUTF8AndSize(json_text.get(), &length);
  if (utf8 == nullptr) {
    raise_runtime_from_pending("extract json string failed: ");
    return std::nullopt;
  }

  // The explicit length keeps the whole text, even past an embedded NUL.
  auto parsed = parse_config(std::string_view(utf8, static_cast<std::size_t>(length)));
  if (auto* error = std::get_if<ParseError>(&parsed)) {
    raise_runtime("failed to parse config JSON: " + error->message);
    return std::nullopt;
  }
  ParsedConfig& input = std::get<ParsedConfig>(parsed);

  // out_of_range is moved in here. On success, validate_config yields the correction notices,
  // which lead the warning list.
  auto validated = validate_config(input.config, std::move(input.out_of_range));
  if (auto* report = std::get_if<ValidationReport>(&validated)) {
    raise_runtime("invalid simulation config: " + report->text);
    return std::nullopt;
  }
  // Corrections first, then the ignored keys in document order.
  std::vector<std::string> warnings = std::move(std::get<std::vector<std::string>>(validated));
  for (const std::string& path : input.ignored_keys) {
    warnings.push_back("unknown input key is ignored: config." + path);
  }
  // Warnings are issued only after validation succeeded, so a rejected configuration warns about
  // nothing. If a warning raises, for example when warnings are errors, no config is returned.
  if (!issue_warnings(warnings)) return std::nullopt;
  return std::move(input.config);
}

bool issue_run_warnings(const SimulationResult& result, const SimulationConfig& config) {
  // Only a run with at least one ray stopped at a non-finite state produces a warning.
  if (result.non_finite_rays.count == 0) return true;
  return issue_warnings({non_finite_rays_message(result.non_finite_rays, config.source)});
}

}  // namespace velm::python
