#include "python_bindings/result_lists.h"

#include <string>

#include "python_bindings/python_errors.h"

namespace velm::python {

PyRef float_list(std::span<const float> values) {
  return list_of(values, [](float v) { return PyRef(PyFloat_FromDouble(static_cast<double>(v))); });
}

PyRef point_list(std::span<const Vec3> points) {
  return list_of(points, [](const Vec3& p) { return float_list(p); });
}

bool insert(PyObject* dict, const char* key, PyRef value) {
  if (value && PyDict_SetItemString(dict, key, value.get()) == 0) return true;
  raise_runtime_from_pending((std::string("failed to set ") + key + ": ").c_str());
  return false;
}

}  // namespace velm::python
