#include "outputs/coherent_pressure.h"

#include "core/allocation.h"

namespace velm {

CoherentPressure CoherentPressure::build(const SimulationConfig&, const OutputShape& shape) {
  return {named_array<Complex32, 4>(
      "receiver pressure field",
      {shape.frequencies, shape.receivers[0], shape.receivers[1], shape.receivers[2]},
      Complex32{})};
}

void CoherentPressure::check_fits(const OutputShape& shape) const {
  require_shape(pressure.shape(),
                {shape.frequencies, shape.receivers[0], shape.receivers[1], shape.receivers[2]},
                "coherent pressure");
}

void CoherentPressure::add_segment(const SegmentRecord& segment,
                                   std::span<const Contribution> contributions) {
  const std::size_t n = contributions.size();
  const std::size_t frequencies = segment.ray->angular_frequencies.size();
  const std::uint64_t stride = pressure.extent(1) * pressure.extent(2) * pressure.extent(3);
  for (std::size_t k = 0; k < frequencies; ++k) {
    const Complex32* terms = segment.terms.data() + k * n;
    Complex32* row = pressure.data() + k * stride;
    for (std::size_t i = 0; i < n; ++i) row[contributions[i].receiver] += terms[i];
  }
}

void CoherentPressure::merge(CoherentPressure&& right) {
  require_same_merge_shape(pressure.shape(), right.pressure.shape(), "pressure");
  for (std::uint64_t i = 0; i < pressure.size(); ++i) pressure.flat(i) += right.pressure.flat(i);
}

}  // namespace velm
