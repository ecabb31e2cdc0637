/*
 * Computes, for one segment, the complex term each contribution adds at each frequency and returns
 * a copy of the segment with its terms and absorbed amplitudes set from out. Terms are laid out
 * frequency-major, n contributions per frequency, and the bottom reflection factor is already
 * multiplied in. Absorbed amplitudes are stored only when the ray carries attenuation rates.
 */
#include "influence/segment_terms.h"

namespace velm {

SegmentRecord compute_segment_terms(const SegmentRecord& segment,
                                    std::span<const Contribution> contributions,
                                    SegmentTerms& out) {
  const std::span<const float> omegas = segment.ray->angular_frequencies;
  const std::span<const float> alphas = segment.ray->attenuation_np_per_m;
  const std::size_t n = contributions.size();
  out.terms.resize(omegas.size() * n);
  // Zero-sized without attenuation, so absorbed_amplitude is empty exactly when alphas is.
  out.absorbed_amplitude.resize(alphas.empty() ? 0 : omegas.size() * n);
  for (std::size_t k = 0; k < omegas.size(); ++k) {
    const float omega = omegas[k];
    const Complex32 factor = segment.bottom_factor[k];
    // Contribution i's term at frequency k sits at k*n + i: with n = 5, k = 2 and i = 1 that is
    // 11.
    Complex32* terms = out.terms.data() + k * n;
    if (alphas.empty()) {
      for (std::size_t i = 0; i < n; ++i) {
        terms[i] = contribution_term(contributions[i], omega) * factor;
      }
    } else {
      const float alpha = alphas[k];
      float* amplitude = out.absorbed_amplitude.data() + k * n;
      for (std::size_t i = 0; i < n; ++i) {
        Contribution absorbed = contributions[i];
        absorbed.amplitude = absorbed.amplitude * absorption_factor(alpha, segment, absorbed);
        amplitude[i] = absorbed.amplitude;
        terms[i] = contribution_term(absorbed, omega) * factor;
      }
    }
  }
  SegmentRecord with_terms = segment;
  with_terms.terms = out.terms;
  with_terms.absorbed_amplitude = out.absorbed_amplitude;
  return with_terms;
}

}  // namespace velm
