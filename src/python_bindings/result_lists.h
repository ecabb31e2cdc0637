#pragma once

#include <span>
#include <vector>

#include "core/vec3.h"
#include "python_bindings/py_ref.h"

namespace velm::python {

// A list of Python floats, each a 32-bit value widened exactly. Null with the
// Python error set when building fails.
PyRef float_list(std::span<const float> values);

// A list of [x, y, z] float lists, one per point. Null on failure.
PyRef point_list(const std::vector<Vec3>& points);

// Inserts a freshly built value (null when building it failed) under `key`;
// either failure becomes RuntimeError "failed to set {key}: {err}" and false.
bool insert(PyObject* dict, const char* key, PyRef value);

}  // namespace velm::python
