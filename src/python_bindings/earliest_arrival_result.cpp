/*
 * Adds the earliest-arrival delays and amplitudes to the pressure_field dictionary, in the
 * caller's number form. The amplitude is inserted only after the delay insertion succeeded.
 */
#include "python_bindings/output_results.h"
#include "python_bindings/result_lists.h"
#include "python_bindings/result_numbers.h"

namespace velm::python {

bool insert_result(const EarliestArrival& output, const ResultDicts& dicts) {
  return insert(dicts.pressure_field, "delay_s", float_values(output.delay_s.values(), dicts.numbers)) &&
         insert(dicts.pressure_field, "amplitude", float_values(output.amplitude.values(), dicts.numbers));
}

}  // namespace velm::python
