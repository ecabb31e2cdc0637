#pragma once

#include <cstdint>
#include <span>

#include "python_bindings/py_ref.h"

namespace velm::python {

// Compact result arrays: a new `array.array` holding a copy of `values`, 4
// bytes per float or unsigned 32-bit value and 8 per unsigned 64-bit value
// instead of a Python object per number. numpy reads them without copying
// (numpy.asarray, numpy.frombuffer). Null with the Python error set when the
// `array` module or the copy fails.
PyRef float_array(std::span<const float> values);
PyRef uint32_array(std::span<const std::uint32_t> values);
PyRef uint64_array(std::span<const std::uint64_t> values);

}  // namespace velm::python
