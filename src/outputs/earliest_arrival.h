#pragma once

#include <span>

#include "config/simulation_config.h"
#include "core/ndarray.h"
#include "outputs/contribution.h"
#include "outputs/output_shape.h"

namespace velm {

// The earliest arrival per receiver: its travel time (s, +infinity where no
// beam arrived) and its signed beam amplitude (0 there), shape (A, B, C). The
// amplitude is the geometric one (spreading, Gaussian weight, source
// pattern), before any per-frequency factor: one value serves every
// frequency of the run, so neither the bottom reflections nor the volume
// absorption, both of which differ per frequency, enter it; the arrival
// lists carry the amplitude with both at each frequency. Always part of a
// run.
struct EarliestArrival {
  NdArray<float, 3> delay_s;
  NdArray<float, 3> amplitude;

  static bool requested(const SimulationConfig&) { return true; }
  static EarliestArrival build(const SimulationConfig& config, const OutputShape& shape);
  // Fatal "index out of range" stop when an array does not have `shape`.
  void check_fits(const OutputShape& shape) const;
  void begin_ray(const RayRecord&) {}
  // The earliest T among contributions within one beam width of an axis whose
  // beam has not spread 20 dB beyond spherical (core/constants.h), exact ties
  // going to the larger |A| and then to the lower launch index (the ray added
  // first); a NaN time compares false and never replaces a delay.
  void add_segment(const SegmentRecord& segment, std::span<const Contribution> contributions);
  // Per receiver the arrival of `right` (higher launch indices) replaces this
  // one when its delay is earlier, or equal with a larger |A|: the order of
  // add_segment, so any cut of the fan into chunks or blocks gives the same
  // bits. Full ties and NaN keep this one. Different shapes are a fatal stop.
  void merge(EarliestArrival&& right);
};

}  // namespace velm
