#include "python_bindings/result_numbers.h"

#include <vector>

#include "python_bindings/result_lists.h"
#include "python_bindings/typed_array.h"

namespace velm::python {

PyRef float_values(std::span<const float> values, NumberForm form) {
  return form == NumberForm::arrays ? float_array(values) : float_list(values);
}

PyRef point_values(std::span<const Vec3> points, NumberForm form) {
  if (form == NumberForm::lists) return point_list(points);
  std::vector<float> flat;
  flat.reserve(3 * points.size());
  for (const Vec3& point : points) flat.insert(flat.end(), point.begin(), point.end());
  return float_array(flat);
}

}  // namespace velm::python
