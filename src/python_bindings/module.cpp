// The extension module `velm`: run_simulation(py_cfg, /), which turns a
// configuration object into JSON, reads and validates it, reports ignored keys
// and depth corrections as warnings, runs the engine and returns the result
// dictionary; beside it the fan-block entry (fan_block.h) and the fatal-error
// exception class.
#include <atomic>
#include <exception>
#include <optional>
#include <utility>

#include "engine/simulate.h"
#include "python_bindings/config_input.h"
#include "python_bindings/fan_block.h"
#include "python_bindings/py_ref.h"
#include "python_bindings/python_errors.h"
#include "python_bindings/result_dict.h"

namespace velm::python {

namespace {

constexpr const char* kFunctionName = "run_simulation";
constexpr const char* kParameterName = "py_cfg";

// Binds exactly one positional-only argument, with the texts of CPython's
// own argument errors. Too many positionals are reported first, then
// keywords in call order (an unknown name at once; py_cfg by keyword after
// all names are seen), then a missing argument.
PyObject* bind_config_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (nargs > 1) {
    PyErr_Format(PyExc_TypeError, "%s() takes 1 positional arguments but %zd were given",
                 kFunctionName, nargs);
    return nullptr;
  }
  bool config_by_keyword = false;
  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, i);
    if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, kParameterName) == 0) {
      config_by_keyword = true;
      continue;
    }
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", kFunctionName,
                 name);
    return nullptr;
  }
  if (config_by_keyword) {
    PyErr_Format(PyExc_TypeError,
                 "%s() got some positional-only arguments passed as keyword arguments: '%s'",
                 kFunctionName, kParameterName);
    return nullptr;
  }
  if (nargs == 0) {
    PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: '%s'",
                 kFunctionName, kParameterName);
    return nullptr;
  }
  return args[0];
}

// Runs the engine and builds the result; engine stops become the fatal-error
// exception. Workers never touch Python: a stop on a worker thread arrives
// here, rethrown by the pool on this thread. While the rays run this thread
// keeps the interpreter lock and runs pending signal handlers a few times a
// second, so Ctrl-C stops the run between rays with KeyboardInterrupt.
PyObject* run_and_build(const SimulationConfig& config) {
  try {
    SimulationResult result = simulate(config, python_signal_poll());
    if (!issue_run_warnings(result, config)) return nullptr;
    return build_result_dict(std::move(result), config);
  } catch (const PythonErrorPending&) {
    return nullptr;
  } catch (...) {
    return raise_engine_stop(std::current_exception());
  }
}

PyObject* run_simulation(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  PyObject* py_cfg = bind_config_argument(args, nargs, kwnames);
  if (py_cfg == nullptr) return nullptr;

  std::optional<SimulationConfig> config = read_validated_config(py_cfg);
  if (!config) return nullptr;
  return run_and_build(*config);
}

constexpr const char* kRunSimulationDoc =
    "run_simulation(py_cfg, /)\n"
    "--\n"
    "\n"
    "Run an velm simulation from a Python configuration object.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "py_cfg : dict-like\n"
    "    Simulation configuration following the velm input schema.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "dict\n"
    "    Output dictionary containing `pressure_field` and optional `ray_paths`.\n"
    "\n"
    "Notes\n"
    "-----\n"
    "Unknown config keys are ignored and emitted as Python warnings.";

PyMethodDef run_simulation_def = {
    kFunctionName, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(run_simulation)),
    METH_FASTCALL | METH_KEYWORDS, kRunSimulationDoc};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "velm",
    "Python extension module exposing velm simulation functions.",
    -1,
    nullptr,
};

// Sets a module attribute and lists its name in __all__ (created when missing).
bool add_public(PyObject* module, const char* name, PyRef value) {
  if (!value || PyModule_AddObjectRef(module, name, value.get()) < 0) return false;
  PyRef all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    PyErr_Clear();
    all = PyRef(PyList_New(0));
    if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return false;
  }
  PyRef py_name(PyUnicode_FromString(name));
  return py_name && PyList_Append(all.get(), py_name.get()) == 0;
}

std::atomic<bool> module_initialised{false};

}  // namespace

}  // namespace velm::python

PyMODINIT_FUNC PyInit_velm(void) {
  using namespace velm::python;
  // The engine's pool and exception class are process-wide; a second module
  // object (a sub-interpreter, a reload from another path) would share them
  // behind the interpreter's back, so it is refused.
  if (module_initialised.exchange(true)) {
    PyErr_SetString(PyExc_ImportError,
                    "velm may be initialised only once per interpreter process");
    return nullptr;
  }
  PyRef module(PyModule_Create(&module_def));
  if (!module) return nullptr;
  PyRef name(PyUnicode_FromString("velm"));
  if (!name) return nullptr;
  if (!add_public(module.get(), "__doc__",
                  PyRef(PyUnicode_FromString(
                      "Python bindings for the velm underwater acoustic ray tracer."))) ||
      !add_public(module.get(), "run_simulation",
                  PyRef(PyCMethod_New(&run_simulation_def, module.get(), name.get(), nullptr)))) {
    return nullptr;
  }
  // An attribute for version checks, not one of the public names in __all__.
  if (PyModule_AddStringConstant(module.get(), "__version__", VELM_VERSION) < 0) return nullptr;
  // Further entry points stay out of __all__, which keeps its two names.
  PyObject* fatal_error = fatal_error_type();
  PyRef fan_block(PyCMethod_New(&run_fan_block_def, module.get(), name.get(), nullptr));
  if (fatal_error == nullptr ||
      PyModule_AddObjectRef(module.get(), "FatalError", fatal_error) < 0 || !fan_block ||
      PyModule_AddObjectRef(module.get(), "run_fan_block", fan_block.get()) < 0) {
    return nullptr;
  }
  return module.release();
}
