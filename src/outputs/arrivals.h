#pragma once

#include <span>
#include <vector>

#include "config/simulation_config.h"
#include "core/complex32.h"
#include "core/vec3.h"
#include "outputs/arrival_list.h"
#include "outputs/contribution.h"
#include "outputs/output_shape.h"

namespace velm {

// The arrival lists of a run (arrival_list.h), asked for by
// beam.max_arrivals > 0: up to that many arrivals per receiver, contributions
// grouped by path family and delay within a quarter period of the highest
// frequency.
struct Arrivals {
  ArrivalLists lists;
  // Of the ray being summed: its launch index and unit launch direction.
  std::uint64_t launch_index = 0;
  Vec3 launch_direction{};
  std::vector<Complex32> amplitude;  // one contribution's terms, reused

  static bool requested(const SimulationConfig& config) { return config.beam.max_arrivals > 0; }
  // Empty lists for every receiver; their delay tolerance comes from
  // source.freq_hz.
  static Arrivals build(const SimulationConfig& config, const OutputShape& shape);
  // The same lists for a run's first pass: the sums of every key, no
  // amplitudes (arrival_list.h).
  static Arrivals build_census(const SimulationConfig& config, const OutputShape& shape);
  // Fatal "index out of range" stop when the lists are for other receivers
  // or frequencies than `shape`.
  void check_fits(const OutputShape& shape) const;
  void begin_ray(const RayRecord& ray);
  // Each contribution enters its receiver's list with the record's term per
  // frequency (what it adds to the coherent pressure: A e^{i(omega T - phi)}
  // times the segment's bottom factor and the volume absorption over its
  // path), the segment's bounce counts and its direction as the arrival
  // direction.
  void add_segment(const SegmentRecord& segment, std::span<const Contribution> contributions);
  // merge_arrival_lists; `right` holds higher launch indices.
  void merge(Arrivals&& right);
};

}  // namespace velm
