#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "beam/beam_influence.h"
#include "beam/source_beam_pattern.h"
#include "bty/bathymetry_surface.h"
#include "config/simulation_config.h"
#include "engine/non_finite_rays.h"
#include "engine/progress.h"
#include "engine/run_control.h"
#include "engine/simulate.h"
#include "outputs/field_accumulator.h"
#include "ssp/sound_speed_field.h"

namespace velm {

// Everything one run shares with its workers. Read-only during the run except
// for the progress display, which synchronises itself.
struct RunContext {
  bool store_ray_paths = false;
  const SimulationConfig& config;
  std::uint64_t chunk_size = 1;
  const SoundSpeedField& sound_speed_field;
  const BathymetrySurface& bathymetry_surface;
  const ReceiverIndex& receiver_index;
  float azimuth_spacing = 0.0f;    // rad
  float elevation_spacing = 0.0f;  // rad
  const std::vector<float>& angular_frequencies;  // rad/s
  ProgressDisplay& progress;
  std::uint64_t total_rays = 0;
  // Launch index of the fan's first ray: non-zero when the fan is a block
  // of a larger one, whose launch indices the paths keep.
  std::uint64_t first_launch_index = 0;
  const SourceBeamPattern* beam_pattern = nullptr;  // null: omnidirectional source
  // Runs with arrival lists take two passes (outputs/arrival_list.h): the
  // first, `arrival_census`, computes only the census of arrival keys; the
  // second every output, its lists keeping the keys of `arrival_selection`.
  bool arrival_census = false;
  const ArrivalSelection* arrival_selection = nullptr;
  // Read inside each ray (its steps, its beam sum), so that a stop does not
  // wait for the rays in flight to end.
  StopRequest stop;
};

struct IndexedPath {
  std::uint64_t launch_index;
  RayPath path;
};

// The field and paths of a run of consecutive rays.
struct PartialResult {
  std::vector<IndexedPath> paths;  // in merge order; empty unless paths are stored
  FieldAccumulator field;
  NonFiniteRays non_finite_rays;  // rays stopped at a non-finite state
};

// The identity of the merge: no paths, a fresh accumulator.
PartialResult empty_partial(const SimulationConfig& config);

// Traces chunk `chunk_index` (its rays are `rays`, consecutive fan entries)
// into a private accumulator. The rays are traced by any free workers of the
// current arena, a few per worker at a time, and their contributions added in
// launch order, so the partial's bits do not depend on who traced what.
// Inside a cancelled task group it stops before the next ray, and once
// context.stop is requested inside the rays in flight; the partial is then
// incomplete and meant to be discarded.
PartialResult trace_chunk(std::uint64_t chunk_index, std::span<const LaunchPair> rays,
                          const RunContext& context);

// Merges `right` (higher launch indices) into `left`: paths appended, the
// non-finite rays counted together, and each output merged with its own rule
// (outputs.h). Partials of different
// outputs or shapes are a fatal stop.
void merge_partials(PartialResult& left, PartialResult&& right);

// Traces every chunk of `fan` on `pool` and merges the partials in launch
// order. The reduction tree depends only on the number of chunks, so a run
// repeats bit for bit for the same worker count. A worker out of chunks helps
// trace the rays of chunks still running. Rethrows the first fatal stop of
// any worker on the calling thread.
PartialResult run_chunks(const LaunchFan& fan, const RunContext& context, tbb::task_arena& pool);

// The same reduction while the calling thread waits outside the pool and runs
// `poll` every kRunPollInterval (run_polled). An exception from `poll` stops
// the remaining rays and abandons the rays in flight (within kStopPollSteps
// steps or kStopPollBeamWork segments or candidates), then is rethrown;
// `pool` needs worker slots of its own (see run_polled).
PartialResult run_chunks(const LaunchFan& fan, const RunContext& context, tbb::task_arena& pool,
                         const RunPoll& poll);

}  // namespace velm
