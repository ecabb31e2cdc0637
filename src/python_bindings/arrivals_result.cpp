/*
 * Converts an Arrivals output's finished arrival table into the result's "arrivals" dictionary of
 * typed arrays. Per-receiver counts come from differences of consecutive offsets. Per-arrival
 * fields become parallel arrays in table order, with angles turned from radians into degrees.
 * Complex amplitudes are split into real and imaginary float arrays. insert_result finishes the
 * lists, builds the dictionary and passes it to insert under the "arrivals" key.
 */
#include <string>
#include <vector>

#include "core/constants.h"
#include "python_bindings/output_results.h"
#include "python_bindings/result_lists.h"
#include "python_bindings/typed_array.h"

namespace velm::python {

namespace {

// Reads one angle member through the pointer-to-member `field` from every arrival and scales it by
// kRadToDeg. Arrival order is kept so the result lines up index for index with the other
// per-arrival arrays.
template <class Field>
std::vector<float> degrees(const std::vector<Arrival>& arrivals, Field field) {
  std::vector<float> out;
  out.reserve(arrivals.size());
  for (const Arrival& a : arrivals) out.push_back(a.*field * kRadToDeg);
  return out;
}

// The "arrivals" dictionary, or null with the Python error of the failed
// step left pending for the caller's "failed to set arrivals: {err}".
PyRef arrival_dict(const ArrivalTable& table, std::uint64_t max_arrivals) {
  const std::vector<Arrival>& arrivals = table.arrivals;
  std::vector<std::uint64_t> count, launch_index;
  std::vector<std::uint32_t> surface, bottom;
  std::vector<float> delay, re, im;
  count.reserve(table.offset.size());
  // offset holds one more entry than there are receivers, so offsets {0, 2, 2, 5} give counts {2,
  // 0, 3}. Writing r + 1 < size rather than r < size - 1 keeps an empty offset from wrapping
  // around and yields no counts.
  for (std::size_t r = 0; r + 1 < table.offset.size(); ++r) {
    count.push_back(table.offset[r + 1] - table.offset[r]);
  }
  for (const Arrival& a : arrivals) {
    delay.push_back(a.delay_s);
    surface.push_back(a.surface_bounces);
    bottom.push_back(a.bottom_bounces);
    launch_index.push_back(a.launch_index);
  }
  // Amplitudes come from table.amplitude, not from the arrivals, and are split into two float
  // arrays of equal length.
  for (const Complex32& z : table.amplitude) {
    re.push_back(z.re);
    im.push_back(z.im);
  }
  PyRef out(PyDict_New());
  if (!out) return out;
  // Each value is built only after the previous one went in.
  const auto set = [&](const char* key, PyRef value) {
    // A null value, meaning its builder failed, short-circuits before the insertion, so the
    // pending error stays the builder's own.
    return value && PyDict_SetItemString(out.get(), key, value.get()) == 0;
  };
  // The chain stops at the first failing key; out is then dropped with its partial contents and a
  // null reference is returned.
  if (!set("max_arrivals", PyRef(PyLong_FromUnsignedLongLong(max_arrivals))) ||
      !set("delay_tolerance_s", PyRef(PyFloat_FromDouble(table.tolerance_s))) ||
      !set("count", uint64_array(count)) || !set("delay_s", float_array(delay)) ||
      !set("amplitude_re", float_array(re)) || !set("amplitude_im", float_array(im)) ||
      !set("launch_elevation_deg", float_array(degrees(arrivals, &Arrival::launch_elevation))) ||
      !set("launch_azimuth_deg", float_array(degrees(arrivals, &Arrival::launch_azimuth))) ||
      !set("arrival_elevation_deg", float_array(degrees(arrivals, &Arrival::arrival_elevation))) ||
      !set("arrival_azimuth_deg", float_array(degrees(arrivals, &Arrival::arrival_azimuth))) ||
      !set("surface_bounces", uint32_array(surface)) ||
      !set("bottom_bounces", uint32_array(bottom)) ||
      !set("launch_index", uint64_array(launch_index))) {
    return PyRef();
  }
  return out;
}

}  // namespace

bool insert_result(const Arrivals& output, const ResultDicts& dicts) {
  return insert(dicts.result, "arrivals",
                arrival_dict(finish_arrival_lists(output.lists), output.lists.max_arrivals));
}

}  // namespace velm::python
