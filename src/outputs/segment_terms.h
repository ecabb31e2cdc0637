#pragma once

#include <span>
#include <vector>

#include "core/complex32.h"
#include "outputs/contribution.h"

namespace velm {

// The per-frequency values of one segment's contributions that several
// outputs read. Computed once per segment, so that the pressure, the
// intensity and the arrival lists take the very same attenuated amplitude and
// phase of every contribution (the arrivals of a receiver then sum to its
// pressure, with or without absorption) and the sine and cosine of a phase
// are evaluated once, whatever the number of outputs. Reused from segment to
// segment: the buffers grow to the largest batch and stay, the record's spans
// covering the current batch's leading part.
struct SegmentTerms {
  // A exp(-alpha_k s) per frequency and contribution, frequency-major;
  // unused when the ray's water does not absorb.
  std::vector<float> absorbed_amplitude;
  // absorbed amplitude times e^{i(omega_k T - phi)} times the segment's bottom
  // factor R_k, frequency-major.
  std::vector<Complex32> terms;
};

// Fills `out` for `contributions` of `segment` at the angular frequencies and
// attenuations of segment.ray, and returns `segment` with its terms and
// absorbed amplitudes pointing into `out` (valid until `out` is next
// filled). The terms are bit for bit the products
// contribution_term(c', omega_k) * bottom_factor[k], c' being c with its
// amplitude multiplied by absorption_factor(alpha_k, segment, c) when the
// water absorbs.
SegmentRecord compute_segment_terms(const SegmentRecord& segment,
                                    std::span<const Contribution> contributions,
                                    SegmentTerms& out);

}  // namespace velm
