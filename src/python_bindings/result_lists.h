#pragma once

#include <span>

#include "core/vec3.h"
#include "python_bindings/py_ref.h"

namespace velm::python {

// A list of the Python objects `element` builds from each item, in order.
// Null with the Python error set when the list or an element (a null PyRef)
// cannot be built.
template <class Item, class Element>
PyRef list_of(std::span<const Item> items, Element element) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyRef value = element(items[i]);
    if (!value) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), value.release());
  }
  return list;
}

// A list of Python floats, each a 32-bit value widened exactly. Null with the
// Python error set when building fails.
PyRef float_list(std::span<const float> values);

// A list of [x, y, z] float lists, one per point. Null on failure.
PyRef point_list(std::span<const Vec3> points);

// Inserts a freshly built value (null when building it failed) under `key`;
// either failure becomes RuntimeError "failed to set {key}: {err}" and false.
bool insert(PyObject* dict, const char* key, PyRef value);

}  // namespace velm::python
