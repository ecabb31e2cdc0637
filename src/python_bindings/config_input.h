#pragma once

#include <optional>

#include "config/simulation_config.h"
#include "engine/simulate.h"
#include "python_bindings/py_ref.h"

namespace velm::python {

// The configuration of one call, from the caller's object to a validated
// record: json.dumps with the interpreter's defaults, reading, validation
// (depths corrected in place), then the warnings ("velm: " + correction
// notices, then one per ignored key in document order). Returns nullopt with
// RuntimeError set on the first failure ("failed to import json: ",
// "json.dumps failed: ", "extract json string failed: ", "failed to parse
// config JSON: ", "invalid simulation config: ", "failed to import warnings: ",
// "warnings.warn failed: "); an invalid configuration issues no warning.
// Every entry point that runs the engine reads its configuration here.
std::optional<SimulationConfig> read_validated_config(PyObject* py_cfg);

// The run's own warning, after the rays: "velm: " + non_finite_rays_message
// when any ray was stopped at a non-finite state, nothing otherwise. Returns
// false with RuntimeError set when the warning cannot be issued (or with the
// warning's exception set when warnings are errors).
bool issue_run_warnings(const SimulationResult& result, const SimulationConfig& config);

}  // namespace velm::python
