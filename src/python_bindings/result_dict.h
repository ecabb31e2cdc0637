#pragma once

#include "config/simulation_config.h"
#include "engine/simulate.h"
#include "python_bindings/py_ref.h"
#include "python_bindings/result_numbers.h"

namespace velm::python {

// Converts a finished run into the returned dictionary: "ray_paths" (only
// when paths were stored) and "pressure_field" with the receiver axes or
// positions, the frequencies, the shape (F, A, B, C), then the keys of each
// output in the order of the run's outputs (output_results.h): by default the
// flattened row-major pressure, delay and amplitude lists. Every number is the stored
// 32-bit value widened exactly; `numbers` chooses lists (run_simulation's
// form) or compact arrays for the receiver axes, frequencies, field values and
// paths. Returns null with RuntimeError "failed to set {key}: {err}" set when
// an insertion fails; internal shape invariants are FatalError.
PyObject* build_result_dict(SimulationResult&& result, const SimulationConfig& config,
                            NumberForm numbers = NumberForm::lists);

}  // namespace velm::python
