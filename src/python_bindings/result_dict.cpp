#include "python_bindings/result_dict.h"

#include <variant>
#include <vector>

#include "core/fatal_error.h"
#include "python_bindings/output_results.h"
#include "python_bindings/result_lists.h"
#include "python_bindings/result_numbers.h"

namespace velm::python {

namespace {

PyRef path_list(const std::vector<RayPath>& paths, NumberForm numbers) {
  return list_of(std::span<const RayPath>(paths),
                 [numbers](const RayPath& path) { return point_values(path, numbers); });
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

}  // namespace

PyObject* build_result_dict(SimulationResult&& result, const SimulationConfig& config,
                            NumberForm numbers) {
  const FieldAccumulator& field = result.field;
  const ReceiverSet& r = field.receivers;
  if (r.is_array && !r.receiver_positions_m) fatal("receiver_positions_m present for array mode");
  const OutputShape shape{receiver_shape(field.receivers), config.source.freq_hz.size()};
  check_outputs_fit(field.outputs, shape);

  PyRef out(PyDict_New());
  if (!out) return nullptr;
  if (result.ray_paths && !insert(out.get(), "ray_paths", path_list(*result.ray_paths, numbers))) {
    return nullptr;
  }

  PyRef pressure_field(PyDict_New());
  if (!pressure_field) return nullptr;
  PyObject* pf = pressure_field.get();
  if (r.is_array) {
    if (!insert(pf, "receiver_positions_m", point_values(*r.receiver_positions_m, numbers))) return nullptr;
  } else if (!insert(pf, "x_m", float_values(r.x_rcvr_m, numbers)) ||
             !insert(pf, "y_m", float_values(r.y_rcvr_m, numbers)) ||
             !insert(pf, "z_m", float_values(r.z_rcvr_m, numbers))) {
    return nullptr;
  }
  if (!insert(pf, "frequency_hz", float_values(config.source.freq_hz, numbers)) ||
      !insert(pf, "shape",
              shape_tuple({shape.frequencies, shape.receivers[0], shape.receivers[1],
                           shape.receivers[2]}))) {
    return nullptr;
  }
  const ResultDicts dicts{out.get(), pf, numbers};
  for (const Output& output : field.outputs) {
    if (!std::visit([&](const auto& o) { return insert_result(o, dicts); }, output)) return nullptr;
  }
  if (!insert(out.get(), "pressure_field", std::move(pressure_field))) return nullptr;
  return out.release();
}

}  // namespace velm::python
