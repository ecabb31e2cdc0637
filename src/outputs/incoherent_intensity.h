#pragma once

#include <span>
#include <vector>

#include "config/simulation_config.h"
#include "core/constants.h"
#include "core/ndarray.h"
#include "outputs/contribution.h"
#include "outputs/output_shape.h"

namespace velm {

// The incoherent field: per frequency and receiver the sum of the squared
// magnitudes of the contributions (weighted so that the overlapping beams of
// one path add up to that path's |p|^2), shape (F, A, B, C), free of the
// interference speckle of the coherent sum (free field: 1/r^2). Semi-coherent
// runs weight each ray by the surface-image pattern of the source, the
// intensity 2 sin^2(omega z_s sin(theta) / c_s) of a source at depth z_s and
// its pressure-release image seen at launch elevation theta, which restores
// the near-surface interference on average while keeping the smooth sum.
// Requested by the incoherent and semi-coherent transmission-loss modes.
struct IncoherentIntensity {
  NdArray<float, 4> intensity;
  bool surface_image_pattern = false;
  float source_depth_m = 0.0f;
  std::vector<float> ray_weight;            // per frequency, of the ray being summed
  // Scales a squared contribution to the intensity of its path: the beams'
  // overlap in both launch directions (3-D) or in elevation only (2-D).
  float beam_weight = kIncoherentBeamWeight;

  static bool requested(const SimulationConfig& config);
  // Zero intensity everywhere.
  static IncoherentIntensity build(const SimulationConfig& config, const OutputShape& shape);
  // Fatal "index out of range" stop when the array does not have `shape`.
  void check_fits(const OutputShape& shape) const;
  // Sets the ray's per-frequency source weight (1, or the surface-image
  // pattern).
  void begin_ray(const RayRecord& ray);
  // Adds |A'|^2 |R_bottom|^2 times the weight per frequency, A' the record's
  // absorbed amplitude (A when the water does not absorb); one addition per
  // element and segment.
  void add_segment(const SegmentRecord& segment, std::span<const Contribution> contributions);
  // Element-wise sum; different shapes are a fatal stop.
  void merge(IncoherentIntensity&& right);
};

}  // namespace velm
