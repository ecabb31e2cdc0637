#include "python_bindings/fan_block.h"

#include <climits>
#include <cstdint>
#include <exception>
#include <numeric>
#include <optional>
#include <vector>

#include "engine/simulate.h"
#include "python_bindings/config_input.h"
#include "python_bindings/python_errors.h"
#include "python_bindings/result_dict.h"
#include "python_bindings/result_lists.h"
#include "python_bindings/result_numbers.h"
#include "python_bindings/typed_array.h"

namespace velm::python {

namespace {

constexpr const char* kFunctionName = "run_fan_block";

// The value of an integer-like argument, saturated at the long long limits:
// a bound beyond them is as far outside any fan as the limit itself. Null
// with TypeError set for a non-integer.
std::optional<long long> index_value(PyObject* bound) {
  PyRef index(PyNumber_Index(bound));
  if (!index) return std::nullopt;
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (overflow != 0) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
  if (value == -1 && PyErr_Occurred()) return std::nullopt;
  return value;
}

// ValueError naming the bound at fault; the texts quote the caller's values.
bool check_block(PyObject* start_arg, PyObject* stop_arg, long long start, long long stop,
                 std::uint64_t rays) {
  if (start < 0) {
    PyErr_Format(PyExc_ValueError, "%s: start must be at least 0, got %S", kFunctionName,
                 start_arg);
  } else if (stop < start) {
    PyErr_Format(PyExc_ValueError, "%s: stop (%S) is before start (%S)", kFunctionName, stop_arg,
                 start_arg);
  } else if (static_cast<unsigned long long>(stop) > rays) {
    PyErr_Format(PyExc_ValueError, "%s: stop (%S) is past the end of the fan of %llu rays",
                 kFunctionName, stop_arg, static_cast<unsigned long long>(rays));
  } else {
    return true;
  }
  return false;
}

// Launch indices of the block's stored paths, in the order of "ray_paths",
// as a list of ints or an array.array of unsigned 64-bit values.
PyRef launch_indices(LaunchRange block, NumberForm form) {
  if (form == NumberForm::arrays) {
    std::vector<std::uint64_t> indices(block.last - block.first);
    std::iota(indices.begin(), indices.end(), block.first);
    return uint64_array(indices);
  }
  PyRef list(PyList_New(static_cast<Py_ssize_t>(block.last - block.first)));
  for (std::uint64_t i = block.first; list && i < block.last; ++i) {
    PyObject* index = PyLong_FromUnsignedLongLong(i);
    if (index == nullptr) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i - block.first), index);
  }
  return list;
}

PyObject* run_fan_block(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  PyObject *py_cfg = nullptr, *start_arg = nullptr, *stop_arg = nullptr;
  int compact = 0;
  // Empty names make the first three positional-only.
  static const char* keywords[] = {"", "", "", "compact", nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|$p:run_fan_block",
                                   const_cast<char**>(keywords), &py_cfg, &start_arg, &stop_arg,
                                   &compact)) {
    return nullptr;
  }
  const NumberForm numbers = compact ? NumberForm::arrays : NumberForm::lists;
  const std::optional<long long> start = index_value(start_arg);
  if (!start) return nullptr;
  const std::optional<long long> stop = index_value(stop_arg);
  if (!stop) return nullptr;

  std::optional<SimulationConfig> config = read_validated_config(py_cfg);
  if (!config) return nullptr;
  if (!check_block(start_arg, stop_arg, *start, *stop, fan_size(config->source))) return nullptr;
  const LaunchRange block{static_cast<std::uint64_t>(*start), static_cast<std::uint64_t>(*stop)};

  // The rays run without the interpreter lock: they touch no Python object,
  // and a cluster worker calling this keeps answering its scheduler. A stop
  // is carried out of the unlocked region and raised once the lock is back.
  SimulationResult result;
  std::exception_ptr stop_error;
  PyThreadState* unlocked = PyEval_SaveThread();
  try {
    result = simulate_block(*config, block, worker_pool());
  } catch (...) {
    stop_error = std::current_exception();
  }
  PyEval_RestoreThread(unlocked);
  if (stop_error) return raise_engine_stop(stop_error);
  if (!issue_run_warnings(result, *config)) return nullptr;

  try {
    const bool paths = config->beam.store_ray_paths;
    PyRef out(build_result_dict(std::move(result), *config, numbers));
    if (!out ||
        (paths && !insert(out.get(), "ray_launch_indices", launch_indices(block, numbers)))) {
      return nullptr;
    }
    return out.release();
  } catch (...) {
    return raise_engine_stop(std::current_exception());
  }
}

constexpr const char* kRunFanBlockDoc =
    "run_fan_block(py_cfg, start, stop, /, *, compact=False)\n"
    "--\n"
    "\n"
    "Run only the rays with launch indices start <= i < stop of a configuration.\n"
    "\n"
    "Launch indices count the fan azimuth-major, elevation fastest. Beam\n"
    "spacings and launch order are those of the whole fan, so the block's rays\n"
    "contribute exactly what they contribute to run_simulation(py_cfg), and\n"
    "merging the results of consecutive blocks in launch order\n"
    "(velmtools.merge_results) gives the whole run.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "py_cfg : dict-like\n"
    "    Simulation configuration following the velm input schema.\n"
    "start, stop : int\n"
    "    The block, 0 <= start <= stop <= number of rays.\n"
    "compact : bool, keyword-only\n"
    "    False (default): numbers in lists, as run_simulation returns them.\n"
    "    True: receiver axes or positions, frequencies, field values and each\n"
    "    path as array.array('f') (positions and path points flattened x, y, z),\n"
    "    launch indices as array.array('Q'): the same 32-bit values at a\n"
    "    fraction of the size and of the cost of building them.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "dict\n"
    "    run_simulation's layout for the block's rays: partial pressure sums,\n"
    "    the block's earliest delays and amplitudes and, when paths are stored,\n"
    "    `ray_paths` with their `ray_launch_indices`.\n"
    "\n"
    "Notes\n"
    "-----\n"
    "Warnings and errors are those of run_simulation; a block outside the fan\n"
    "raises ValueError. The interpreter lock is released while the rays run,\n"
    "so other Python threads carry on, and several blocks may run at once.";

}  // namespace

// CPython's calling convention: a keyword-taking function is stored as a
// PyCFunction and called with its own signature (the detour through void(*)()
// marks the cast as intended).
PyMethodDef run_fan_block_def = {
    kFunctionName, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run_fan_block)),
    METH_VARARGS | METH_KEYWORDS, kRunFanBlockDoc};

}  // namespace velm::python
