/*
 * Adds the incoherent intensity values to the pressure_field dictionary under "intensity", built
 * in the caller's chosen number form.
 */
#include "python_bindings/output_results.h"
#include "python_bindings/result_lists.h"
#include "python_bindings/result_numbers.h"

namespace velm::python {

bool insert_result(const IncoherentIntensity& output, const ResultDicts& dicts) {
  return insert(dicts.pressure_field, "intensity", float_values(output.intensity.values(), dicts.numbers));
}

}  // namespace velm::python
