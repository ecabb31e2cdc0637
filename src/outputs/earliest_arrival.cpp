#include "outputs/earliest_arrival.h"

#include <cmath>
#include <limits>

#include "core/allocation.h"

namespace velm {

namespace {

// The one order that picks a receiver's earliest arrival, inside a chunk, in
// the merge of chunks and in the merge of fan blocks alike: the earlier
// delay, then the larger |A|, then the lower launch index. Every caller holds
// the lower launch indices on the incumbent's side (rays are added in launch
// order, merges keep the lower indices on the left), so a full tie keeps the
// incumbent. Mirror-symmetric fans tie delays exactly, and deciding such a tie
// by |A| in one place and by launch index in another would make the result
// depend on where the fan was cut. A NaN delay or amplitude never wins.
bool takes_over(float delay_s, float amplitude, float incumbent_delay_s,
                float incumbent_amplitude) {
  return delay_s < incumbent_delay_s ||
         (delay_s == incumbent_delay_s && std::fabs(amplitude) > std::fabs(incumbent_amplitude));
}

}  // namespace

EarliestArrival EarliestArrival::build(const SimulationConfig&, const OutputShape& shape) {
  // Delays start at +infinity so that a plain minimum keeps the earliest.
  return {named_array("receiver delay field", shape.receivers,
                      std::numeric_limits<float>::infinity()),
          named_array("receiver amplitude field", shape.receivers, 0.0f)};
}

void EarliestArrival::check_fits(const OutputShape& shape) const {
  require_shape(delay_s.shape(), shape.receivers, "earliest delay");
  require_shape(amplitude.shape(), shape.receivers, "earliest amplitude");
}

void EarliestArrival::add_segment(const SegmentRecord&,
                                  std::span<const Contribution> contributions) {
  float* delays = delay_s.data();
  float* amplitudes = amplitude.data();
  for (const Contribution& c : contributions) {
    float& delay = delays[c.receiver];
    float& a = amplitudes[c.receiver];
    if (takes_over(c.delay_s, c.amplitude, delay, a)) {
      delay = c.delay_s;
      a = c.amplitude;
    }
  }
}

void EarliestArrival::merge(EarliestArrival&& right) {
  require_same_merge_shape(delay_s.shape(), right.delay_s.shape(), "delay");
  require_same_merge_shape(amplitude.shape(), right.amplitude.shape(), "amplitude");
  require_same_merge_shape(delay_s.shape(), amplitude.shape(), "delay and amplitude");
  for (std::uint64_t i = 0; i < delay_s.size(); ++i) {
    if (takes_over(right.delay_s.flat(i), right.amplitude.flat(i), delay_s.flat(i),
                   amplitude.flat(i))) {
      delay_s.flat(i) = right.delay_s.flat(i);
      amplitude.flat(i) = right.amplitude.flat(i);
    }
  }
}

}  // namespace velm
