#include "python_bindings/output_results.h"
#include "python_bindings/result_lists.h"

namespace velm::python {

bool insert_result(const IncoherentIntensity& output, const ResultDicts& dicts) {
  return insert(dicts.pressure_field, "intensity", float_list(output.intensity.values()));
}

}  // namespace velm::python
