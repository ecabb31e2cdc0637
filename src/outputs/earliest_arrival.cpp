#include "outputs/earliest_arrival.h"

#include <cmath>
#include <limits>

#include "core/allocation.h"
#include "core/constants.h"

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

// Whether a contribution lies where its beam's travel time is that of the
// wave front (core/constants.h): a time the front can have, within one beam
// width of the axis, on a beam
// whose amplitude re 1 m, taken back to the axis and to an omnidirectional
// source (`gain` the ray's pattern factor), times the path length, is not
// below the bound. A property of the contribution alone, so the choice stays
// independent of the order of rays, chunks and blocks.
bool in_paraxial_core(const Contribution& c, const SegmentRecord& segment, float gain) {
  if (!(c.xi_squared <= kEarliestArrivalCoreXiSquared) || !c.wavefront_time) return false;
  const float on_axis = std::fabs(c.amplitude) / std::exp(kGaussianExponentFactor * c.xi_squared);
  return on_axis * path_length_m(segment, c) >= kEarliestArrivalMinSpreading * gain;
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

void EarliestArrival::add_segment(const SegmentRecord& segment,
                                  std::span<const Contribution> contributions) {
  const float gain = segment.ray->launch.amplitude_gain;
  float* delays = delay_s.data();
  float* amplitudes = amplitude.data();
  for (const Contribution& c : contributions) {
    if (!in_paraxial_core(c, segment, gain)) continue;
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
