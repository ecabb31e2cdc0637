#include "python_bindings/typed_array.h"

namespace velm::python {

namespace {

// array.array(typecode) filled from the raw bytes through a read-only
// memoryview, so the values are copied once, straight into the array.
PyRef typed_array(const char* typecode, const void* data, std::size_t bytes) {
  PyRef module(PyImport_ImportModule("array"));
  if (!module) return PyRef();
  PyRef array(PyObject_CallMethod(module.get(), "array", "s", typecode));
  if (!array) return PyRef();
  PyRef view(PyMemoryView_FromMemory(static_cast<char*>(const_cast<void*>(data)),
                                     static_cast<Py_ssize_t>(bytes), PyBUF_READ));
  if (!view) return PyRef();
  PyRef done(PyObject_CallMethod(array.get(), "frombytes", "O", view.get()));
  if (!done) return PyRef();
  return array;
}

}  // namespace

// The typecodes' item sizes are the C types', which these platforms fix.
static_assert(sizeof(float) == 4 && sizeof(unsigned int) == 4 && sizeof(unsigned long long) == 8);

PyRef float_array(std::span<const float> values) {
  return typed_array("f", values.data(), values.size_bytes());
}

PyRef uint32_array(std::span<const std::uint32_t> values) {
  return typed_array("I", values.data(), values.size_bytes());
}

PyRef uint64_array(std::span<const std::uint64_t> values) {
  return typed_array("Q", values.data(), values.size_bytes());
}

}  // namespace velm::python
