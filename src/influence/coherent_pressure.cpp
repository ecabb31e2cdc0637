/*
 * Accumulates the coherent complex pressure of a run. build creates a zero-filled array with
 * frequencies on the first axis and the three receiver axes after it, and pairs it with
 * per-frequency volume attenuation. check_fits tests an existing array against a shape.
 * add_segment adds each segment's contributions at every frequency, and merge sums two partial
 * fields element by element. Contribution receiver indices are flat over the three receiver axes,
 * so each frequency owns one contiguous row.
 */
#include "influence/coherent_pressure.h"

#include <cmath>

#include "core/allocation.h"
#include "ssp/volume_absorption.h"

namespace velm {

CoherentPressure CoherentPressure::build(const SimulationConfig& config,
                                         const OutputShape& shape) {
  return {named_array<Complex32, 4>(
              "receiver pressure field",
              {shape.frequencies, shape.receivers[0], shape.receivers[1], shape.receivers[2]},
              Complex32{}),
          volume_attenuation_np_per_m(config.ssp.absorption, config.source.freq_hz)};
}

void CoherentPressure::check_fits(const OutputShape& shape) const {
  require_shape(pressure.shape(),
                {shape.frequencies, shape.receivers[0], shape.receivers[1], shape.receivers[2]},
                "coherent pressure");
}

void CoherentPressure::add_segment(const SegmentRecord& segment,
                                   std::span<const Contribution> contributions) {
  const std::span<const float> omegas = segment.ray->angular_frequencies;
  // Elements per frequency: receivers 10×4×3 give stride 120, so frequency k's row starts at
  // k*120.
  const std::uint64_t stride = pressure.extent(1) * pressure.extent(2) * pressure.extent(3);
  for (std::size_t k = 0; k < omegas.size(); ++k) {
    const float omega = omegas[k];
    const Complex32 factor = segment.bottom_factor[k];
    Complex32* row = pressure.data() + k * stride;
    // An empty attenuation vector means no volume absorption, so amplitudes are used as they are;
    // otherwise the rate is read at the same index k as the angular frequency.
    if (attenuation_np_per_m.empty()) {
      for (const Contribution& c : contributions) {
        row[c.receiver] += contribution_term(c, omega) * factor;
      }
    } else {
      const float alpha = attenuation_np_per_m[k];
      for (const Contribution& c : contributions) {
        Contribution absorbed = c;
        // Only the copy is scaled, so the caller's contributions stay unabsorbed for the next
        // frequency with its own rate.
        absorbed.amplitude = c.amplitude * absorption_factor(alpha, segment, c);
        row[c.receiver] += contribution_term(absorbed, omega) * factor;
      }
    }
  }
}

void CoherentPressure::merge(CoherentPressure&& right) {
  require_same_merge_shape(pressure.shape(), right.pressure.shape(), "pressure");
  for (std::uint64_t i = 0; i < pressure.size(); ++i) pressure.flat(i) += right.pressure.flat(i);
}

}  // namespace velm
