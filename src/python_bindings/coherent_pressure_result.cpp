#include <vector>

#include "python_bindings/output_results.h"
#include "python_bindings/result_lists.h"
#include "python_bindings/result_numbers.h"

namespace velm::python {

bool insert_result(const CoherentPressure& output, const ResultDicts& dicts) {
  // Flatten once, row-major with the last axis fastest, as the array is
  // stored; each part reserved at its final length.
  const NdArray<Complex32, 4>& pressure = output.pressure;
  std::vector<float> pressure_re, pressure_im;
  pressure_re.reserve(pressure.size());
  pressure_im.reserve(pressure.size());
  for (std::uint64_t i = 0; i < pressure.size(); ++i) {
    pressure_re.push_back(pressure.flat(i).re);
    pressure_im.push_back(pressure.flat(i).im);
  }
  return insert(dicts.pressure_field, "pressure_re", float_values(pressure_re, dicts.numbers)) &&
         insert(dicts.pressure_field, "pressure_im", float_values(pressure_im, dicts.numbers));
}

}  // namespace velm::python
