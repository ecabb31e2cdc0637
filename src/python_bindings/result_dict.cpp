#include "python_bindings/result_dict.h"

#include <span>
#include <string>
#include <vector>

#include "core/fatal_error.h"
#include "python_bindings/python_errors.h"

namespace velm::python {

namespace {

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

PyRef path_list(const std::vector<RayPath>& paths) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(paths.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    PyRef path = point_list(paths[i]);
    if (!path) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), path.release());
  }
  return list;
}

PyRef shape_tuple(const std::array<std::uint64_t, 4>& shape) {
  PyRef tuple(PyTuple_New(4));
  if (!tuple) return tuple;
  for (Py_ssize_t i = 0; i < 4; ++i) {
    PyObject* n = PyLong_FromUnsignedLongLong(shape[static_cast<std::size_t>(i)]);
    if (n == nullptr) return PyRef();
    PyTuple_SET_ITEM(tuple.get(), i, n);
  }
  return tuple;
}

// Inserts a freshly built value (null when building it failed) under `key`;
// either failure becomes "failed to set {key}: {err}".
bool insert(PyObject* dict, const char* key, PyRef value) {
  if (value && PyDict_SetItemString(dict, key, value.get()) == 0) return true;
  raise_runtime_from_pending((std::string("failed to set ") + key + ": ").c_str());
  return false;
}

}  // namespace

PyObject* build_result_dict(SimulationResult&& result, const SimulationConfig& config) {
  const FieldAccumulator& field = result.field;
  const auto& shape = field.pressure.shape();
  if (field.delay_s.shape() != std::array<std::uint64_t, 3>{shape[1], shape[2], shape[3]} ||
      field.amplitude.shape() != field.delay_s.shape()) {
    fatal("index out of range: delay or amplitude shape differs from the receiver axes of pressure");
  }

  // Flatten once, row-major with the last axis fastest, as the arrays are
  // stored; pressure splits into its real and imaginary parts.
  std::vector<float> pressure_re, pressure_im;
  pressure_re.reserve(field.pressure.size());
  pressure_im.reserve(field.pressure.size());
  for (std::uint64_t i = 0; i < field.pressure.size(); ++i) {
    pressure_re.push_back(field.pressure.flat(i).re);
    pressure_im.push_back(field.pressure.flat(i).im);
  }
  const std::vector<float>& delay = field.delay_s.values();
  const std::vector<float>& amplitude = field.amplitude.values();

  PyRef out(PyDict_New());
  if (!out) return nullptr;
  if (result.ray_paths && !insert(out.get(), "ray_paths", path_list(*result.ray_paths))) {
    return nullptr;
  }

  PyRef pressure_field(PyDict_New());
  if (!pressure_field) return nullptr;
  PyObject* pf = pressure_field.get();
  const ReceiverSet& r = field.receivers;
  if (r.is_array) {
    if (!r.receiver_positions_m) fatal("receiver_positions_m present for array mode");
    if (!insert(pf, "receiver_positions_m", point_list(*r.receiver_positions_m))) return nullptr;
  } else if (!insert(pf, "x_m", float_list(r.x_rcvr_m)) || !insert(pf, "y_m", float_list(r.y_rcvr_m)) ||
             !insert(pf, "z_m", float_list(r.z_rcvr_m))) {
    return nullptr;
  }
  if (!insert(pf, "frequency_hz", float_list(config.source.freq_hz)) ||
      !insert(pf, "shape", shape_tuple(shape)) ||
      !insert(pf, "pressure_re", float_list(pressure_re)) ||
      !insert(pf, "pressure_im", float_list(pressure_im)) ||
      !insert(pf, "delay_s", float_list(delay)) || !insert(pf, "amplitude", float_list(amplitude)) ||
      !insert(out.get(), "pressure_field", std::move(pressure_field))) {
    return nullptr;
  }
  return out.release();
}

}  // namespace velm::python
