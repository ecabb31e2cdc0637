#pragma once

#include <span>

#include "core/vec3.h"
#include "python_bindings/py_ref.h"

namespace velm::python {

// How a result dictionary holds its numbers. Both forms carry every 32-bit
// value exactly; they differ only in size and in the cost of building them.
enum class NumberForm {
  lists,   // Python lists of floats, a point as an [x, y, z] list
  arrays,  // array.array("f"), 4 bytes a number, points flattened x, y, z
};

// `values` in `form`. Null with the Python error set when building fails.
PyRef float_values(std::span<const float> values, NumberForm form);

// `points` in `form`: a list of [x, y, z] lists, or one flat array of 3n
// numbers. Null with the Python error set when building fails.
PyRef point_values(std::span<const Vec3> points, NumberForm form);

}  // namespace velm::python
