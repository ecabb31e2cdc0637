#include "python_bindings/python_errors.h"

#include <cstdio>
#include <new>

#include "core/allocation.h"
#include "core/fatal_error.h"

namespace velm::python {

namespace {

std::string utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) {
    PyErr_Clear();
    return {};
  }
  return std::string(data, static_cast<std::size_t>(size));
}

PyObject* raise_with_text(PyObject* type, const std::string& message) {
  PyRef text = text_object(message);
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

}  // namespace

// The class is made once per interpreter and kept: fatal stops must be
// reportable however many runs fail. Deriving from BaseException keeps a plain
// `except Exception` from swallowing a broken invariant.
PyObject* fatal_error_type() {
  static PyObject* cls = nullptr;
  if (cls == nullptr) {
    cls = PyErr_NewExceptionWithDoc(
        "velm.FatalError",
        "A violated invariant inside the velm engine; the run produced no result.",
        PyExc_BaseException, nullptr);
  }
  return cls;
}

RunPoll python_signal_poll() {
  return [] {
    if (PyErr_CheckSignals() != 0) throw PythonErrorPending{};
  };
}

std::string take_error_text() {
#if PY_VERSION_HEX >= 0x030C0000
  PyRef value(PyErr_GetRaisedException());
  if (!value) return "<no exception>";
  PyRef type(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value.get()))));
#else
  PyObject *raw_type = nullptr, *raw_value = nullptr, *raw_traceback = nullptr;
  PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
  PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
  PyRef type(raw_type), value(raw_value), traceback(raw_traceback);
  if (!type) return "<no exception>";
#endif
  std::string text;
  PyRef qualname(PyObject_GetAttrString(type.get(), "__qualname__"));
  if (qualname && PyUnicode_Check(qualname.get())) {
    text = utf8_of(qualname.get());
  } else {
    PyErr_Clear();
    text = reinterpret_cast<PyTypeObject*>(type.get())->tp_name;
  }
  PyRef str(value ? PyObject_Str(value.get()) : PyUnicode_FromString(""));
  if (str) {
    text += ": " + utf8_of(str.get());
  } else {
    PyErr_Clear();
    text += ": <exception str() failed>";
  }
  return text;
}

PyObject* raise_runtime_from_pending(const char* prefix) {
  return raise_runtime(prefix + take_error_text());
}

PyObject* raise_runtime(const std::string& message) {
  return raise_with_text(PyExc_RuntimeError, message);
}

PyObject* raise_fatal(const std::string& message) {
  std::fprintf(stderr, "velm: fatal error: %s\n", message.c_str());
  std::fflush(stderr);
  PyObject* cls = fatal_error_type();
  if (cls == nullptr) return nullptr;  // creating the class failed; its error is set
  return raise_with_text(cls, message);
}

PyObject* raise_engine_stop(std::exception_ptr stop) {
  try {
    std::rethrow_exception(stop);
  } catch (const FatalError& error) {
    return raise_fatal(error.what());
  } catch (const ArrayAllocationError& failure) {
    PyErr_SetString(PyExc_MemoryError, failure.what());
    return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& error) {
    return raise_fatal(error.what());
  }
}

}  // namespace velm::python
