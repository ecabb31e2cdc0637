#pragma once

#include <span>

#include "config/simulation_config.h"
#include "core/complex32.h"
#include "core/ndarray.h"
#include "outputs/contribution.h"
#include "outputs/output_shape.h"

namespace velm {

// The coherent field: complex pressure per frequency and receiver, shape
// (F, A, B, C), the sum over contributions of A e^{i(omega T - phi)} times the
// segment's bottom factor and the volume absorption over the path (the
// record's terms). Always part of a run.
struct CoherentPressure {
  NdArray<Complex32, 4> pressure;

  static bool requested(const SimulationConfig&) { return true; }
  // Zero pressure everywhere.
  static CoherentPressure build(const SimulationConfig& config, const OutputShape& shape);
  // Fatal "index out of range" stop when the array does not have `shape`.
  void check_fits(const OutputShape& shape) const;
  void begin_ray(const RayRecord&) {}
  // Each receiver appears at most once per segment, so every element gets at
  // most one addition and the order of `contributions` changes no sum.
  void add_segment(const SegmentRecord& segment, std::span<const Contribution> contributions);
  // Element-wise sum; `right` holds higher launch indices. Different shapes
  // are a fatal stop.
  void merge(CoherentPressure&& right);
};

}  // namespace velm
