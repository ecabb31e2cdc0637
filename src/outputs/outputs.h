#pragma once

// The outputs of a run. The beam sum turns every accepted receiver of a ray
// segment into a Contribution record and hands each segment's batch to every
// output the run was asked for; an output owns its arrays, folds the batches
// in, merges with the partial of the next chunk and is finally turned into
// result keys by the bindings.
//
// Adding an output:
//   1. a file pair src/outputs/<name>.{h,cpp} with a record that satisfies
//      RunOutput below: `requested` says from the configuration whether the
//      run computes it, `build` makes the identity of its merge, `merge` must
//      be associative and keep `right` (higher launch indices) after `this`,
//      so that results do not depend on how the chunks were grouped;
//   2. its type appended to the Output variant below (the one line of
//      registration in the engine);
//   3. in the bindings, src/python_bindings/<name>_result.cpp defining its
//      insert_result overload, declared with the others in
//      src/python_bindings/output_results.h.
// add_segment runs once per segment on the worker's hot path: keep per-
// contribution work to what the output needs, read each contribution's
// pressure term and absorbed amplitude from the record (computed once for
// all outputs), and derive the extras (arrival angles, path length, bounce
// counts) from the SegmentRecord there.

#include <concepts>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "config/simulation_config.h"
#include "outputs/arrivals.h"
#include "outputs/coherent_pressure.h"
#include "outputs/contribution.h"
#include "outputs/earliest_arrival.h"
#include "outputs/incoherent_intensity.h"
#include "outputs/output_shape.h"
#include "outputs/segment_terms.h"

namespace velm {

template <class T>
concept RunOutput = requires(T& out, T&& right, const T& view, const SimulationConfig& config,
                             const OutputShape& shape, const RayRecord& ray,
                             const SegmentRecord& segment,
                             std::span<const Contribution> contributions) {
  { T::requested(config) } -> std::same_as<bool>;
  { T::build(config, shape) } -> std::same_as<T>;
  view.check_fits(shape);
  out.begin_ray(ray);
  out.add_segment(segment, contributions);
  out.merge(std::move(right));
};

// Every kind of output, in the order their keys enter the result.
using Output = std::variant<CoherentPressure, EarliestArrival, Arrivals, IncoherentIntensity>;

// The outputs that `config` asks for, each the identity of its merge, in the
// order of the Output alternatives.
std::vector<Output> build_outputs(const SimulationConfig& config, const OutputShape& shape);

// Fatal stop when some output's arrays do not fit `shape`.
void check_outputs_fit(const std::vector<Output>& outputs, const OutputShape& shape);

// Merges `right` (higher launch indices) into `left`, output by output.
// Lists of different kinds or shapes are a fatal stop.
void merge_outputs(std::vector<Output>& left, std::vector<Output>&& right);

// The run's output of kind T, or null when it was not requested.
template <RunOutput T>
T* find_output(std::vector<Output>& outputs) {
  for (Output& o : outputs) {
    if (T* out = std::get_if<T>(&o)) return out;
  }
  return nullptr;
}
template <RunOutput T>
const T* find_output(const std::vector<Output>& outputs) {
  for (const Output& o : outputs) {
    if (const T* out = std::get_if<T>(&o)) return out;
  }
  return nullptr;
}

// Hands one ray's record to every output, before its segments.
inline void begin_ray(std::vector<Output>& outputs, const RayRecord& ray) {
  for (Output& o : outputs) std::visit([&](auto& out) { out.begin_ray(ray); }, o);
}

// Hands one segment's contributions to every output, with the record's
// terms and absorbed amplitudes computed once into `scratch`
// (segment_terms.h); one dispatch per segment and output, none per
// contribution.
inline void add_segment(std::vector<Output>& outputs, const SegmentRecord& segment,
                        std::span<const Contribution> contributions, SegmentTerms& scratch) {
  if (contributions.empty()) return;
  const SegmentRecord with_terms = compute_segment_terms(segment, contributions, scratch);
  for (Output& o : outputs) {
    std::visit([&](auto& out) { out.add_segment(with_terms, contributions); }, o);
  }
}

}  // namespace velm
