#include "outputs/earliest_arrival.h"

#include <cmath>
#include <limits>

#include "core/allocation.h"

namespace velm {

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
    if (delay > c.delay_s || (delay == c.delay_s && std::fabs(c.amplitude) > std::fabs(a))) {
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
    if (right.delay_s.flat(i) < delay_s.flat(i)) {
      delay_s.flat(i) = right.delay_s.flat(i);
      amplitude.flat(i) = right.amplitude.flat(i);
    }
  }
}

}  // namespace velm
