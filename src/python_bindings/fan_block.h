#pragma once

#include "python_bindings/py_ref.h"

namespace velm::python {

// velm.run_fan_block(py_cfg, start, stop, /, *, compact=False): the rays with launch indices
// [start, stop) of a configuration, for runs split across processes or
// machines. Reads the configuration as run_simulation does (same warnings and
// errors), raises ValueError for a block outside the fan, releases the
// interpreter lock while the rays run and returns run_simulation's layout for
// the block, with "ray_launch_indices" beside stored "ray_paths"; `compact`
// turns its numbers into typed arrays (NumberForm::arrays).
extern PyMethodDef run_fan_block_def;

}  // namespace velm::python
