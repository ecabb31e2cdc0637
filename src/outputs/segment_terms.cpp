/*
 * Fills reusable per-frequency term buffers for one segment's contributions and returns a copy of
 * the segment whose spans view them. For each frequency row k, each contribution's term is
 * multiplied by the segment's bottom factor. When attenuations are present, the contribution's
 * amplitude is first scaled by the absorption factor. The returned record borrows `out`'s storage
 * rather than owning any.
 */
#include "outputs/segment_terms.h"

namespace velm {

SegmentRecord compute_segment_terms(const SegmentRecord& segment,
                                    std::span<const Contribution> contributions,
                                    SegmentTerms& out) {
  const std::span<const float> omegas = segment.ray->angular_frequencies;
  const std::span<const float> alphas = segment.ray->attenuation_np_per_m;
  const std::size_t n = contributions.size();
  // The layout is frequency-major, so entry (k, i) sits at k * n + i. With 3 frequencies and 4
  // contributions, count is 12 and frequency 1's row starts at index 4.
  const std::size_t count = omegas.size() * n;
  // The buffers only grow: shrinking and growing again would zero-fill the
  // regrown part on every segment.
  if (out.terms.size() < count) out.terms.resize(count);
  // This buffer is sized only when attenuations exist, so a non-absorbing run never allocates or
  // touches it.
  if (!alphas.empty() && out.absorbed_amplitude.size() < count) {
    out.absorbed_amplitude.resize(count);
  }
  for (std::size_t k = 0; k < omegas.size(); ++k) {
    const float omega = omegas[k];
    const Complex32 factor = segment.bottom_factor[k];
    Complex32* terms = out.terms.data() + k * n;
    if (alphas.empty()) {
      for (std::size_t i = 0; i < n; ++i) {
        terms[i] = contribution_term(contributions[i], omega) * factor;
      }
    } else {
      const float alpha = alphas[k];
      float* amplitude = out.absorbed_amplitude.data() + k * n;
      for (std::size_t i = 0; i < n; ++i) {
        // This is a local copy, so the caller's contributions keep their unattenuated amplitude.
        // The scaled amplitude is both stored and fed into the term, so both read the same number.
        Contribution absorbed = contributions[i];
        absorbed.amplitude = absorbed.amplitude * absorption_factor(alpha, segment, absorbed);
        amplitude[i] = absorbed.amplitude;
        terms[i] = contribution_term(absorbed, omega) * factor;
      }
    }
  }
  SegmentRecord with_terms = segment;
  // The span is trimmed to count because the buffer may still be longer from an earlier, larger
  // batch.
  with_terms.terms = std::span<const Complex32>(out.terms).first(count);
  if (!alphas.empty()) {
    with_terms.absorbed_amplitude = std::span<const float>(out.absorbed_amplitude).first(count);
  }
  return with_terms;
}

}  // namespace velm
