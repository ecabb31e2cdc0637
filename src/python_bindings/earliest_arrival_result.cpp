#include "python_bindings/output_results.h"
#include "python_bindings/result_lists.h"

namespace velm::python {

bool insert_result(const EarliestArrival& output, const ResultDicts& dicts) {
  return insert(dicts.pressure_field, "delay_s", float_list(output.delay_s.values())) &&
         insert(dicts.pressure_field, "amplitude", float_list(output.amplitude.values()));
}

}  // namespace velm::python
