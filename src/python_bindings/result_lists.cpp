#include "python_bindings/result_lists.h"

#include <string>

#include "python_bindings/python_errors.h"

namespace velm::python {

PyRef float_list(std::span<const float> values) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* number = PyFloat_FromDouble(static_cast<double>(values[i]));
    if (number == nullptr) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), number);
  }
  return list;
}

PyRef point_list(const std::vector<Vec3>& points) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(points.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < points.size(); ++i) {
    PyRef point = float_list(points[i]);
    if (!point) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), point.release());
  }
  return list;
}

bool insert(PyObject* dict, const char* key, PyRef value) {
  if (value && PyDict_SetItemString(dict, key, value.get()) == 0) return true;
  raise_runtime_from_pending((std::string("failed to set ") + key + ": ").c_str());
  return false;
}

}  // namespace velm::python
