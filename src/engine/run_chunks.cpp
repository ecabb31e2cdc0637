#include "engine/run_chunks.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "rays/trace_ray.h"

namespace velm {

namespace {

// Traces a chunk may hold at once, per worker of the arena: enough that every
// worker can trace one ray of the chunk while its finished traces wait for
// their turn in the accumulator, few enough that the traces waiting in all
// chunks stay a small multiple of the workers' own.
constexpr std::size_t kTracesInFlightPerWorker = 2;

std::size_t traces_in_flight() {
  const int workers = std::max(tbb::this_task_arena::max_concurrency(), 1);
  return kTracesInFlightPerWorker * static_cast<std::size_t>(workers);
}

// The identity of the merge for the pass of `context`.
PartialResult fresh_partial(const RunContext& context) {
  if (context.arrival_census) {
    return PartialResult{{}, build_arrival_census_accumulator(context.config)};
  }
  PartialResult partial = empty_partial(context.config);
  if (Arrivals* arrivals = find_output<Arrivals>(partial.field.outputs)) {
    arrivals->lists.selection = context.arrival_selection;
  }
  return partial;
}

// Reduction body: each body owns one partial; a split starts a new one from
// the identity, and `join` merges the right neighbour (higher chunk indices)
// into this one.
class ChunkReducer {
 public:
  ChunkReducer(const LaunchFan& fan, const RunContext& context)
      : fan_(fan), context_(context), result_(fresh_partial(context)) {}
  ChunkReducer(ChunkReducer& other, tbb::split)
      : fan_(other.fan_), context_(other.context_), result_(fresh_partial(other.context_)) {}

  void operator()(const tbb::blocked_range<std::uint64_t>& chunks) {
    const std::uint64_t size = context_.chunk_size;
    for (std::uint64_t k = chunks.begin(); k != chunks.end(); ++k) {
      const std::uint64_t first = k * size;
      const std::uint64_t last = std::min<std::uint64_t>(first + size, fan_.size());
      std::span<const LaunchPair> rays(fan_.data() + first, last - first);
      merge_partials(result_, trace_chunk(k, rays, context_));
    }
  }

  void join(ChunkReducer& right) { merge_partials(result_, std::move(right.result_)); }

  PartialResult take() { return std::move(result_); }

 private:
  const LaunchFan& fan_;
  const RunContext& context_;
  PartialResult result_;
};

}  // namespace

PartialResult empty_partial(const SimulationConfig& config) {
  return PartialResult{{}, build_field_accumulator(config)};
}

PartialResult trace_chunk(std::uint64_t chunk_index, std::span<const LaunchPair> rays,
                          const RunContext& context) {
  PartialResult partial = fresh_partial(context);
  if (context.store_ray_paths) partial.paths.reserve(rays.size());

  const std::uint64_t base = context.first_launch_index + chunk_index * context.chunk_size;
  // Tracing a ray reads only shared, read-only state, so the chunk's rays are
  // traced by whichever workers are free, in any order; only their
  // contributions go into the chunk's accumulator one at a time, in launch
  // order, which keeps every float sum of the chunk as a lone worker makes it.
  // The last stage finishes rays in launch order, so the rays in flight are
  // always consecutive and ray j can keep its trace in slot j mod window.
  // Each slot is a trace buffer reused ray after ray: it grows to the longest
  // of its rays once instead of being allocated and regrown for every ray.
  const std::size_t window = traces_in_flight();
  std::vector<RayTrace> slots(window);
  std::vector<std::optional<NonFiniteStop>> stops(window);
  std::uint64_t next = 0;
  const auto launch_ray = [&](tbb::flow_control& control) -> std::uint64_t {
    // A stopped run (a worker's fatal stop, the caller's interrupt) discards
    // every partial, so the rest of the chunk is not worth tracing.
    if (next == rays.size() || tbb::is_current_task_group_canceling()) {
      control.stop();
      return 0;
    }
    return next++;
  };
  const auto trace = [&](std::uint64_t j) {
    stops[j % window] = trace_ray(rays[j].azimuth, rays[j].elevation, context.config,
                                  context.sound_speed_field, context.bathymetry_surface,
                                  slots[j % window], context.stop);
    return j;
  };
  const auto accumulate = [&](std::uint64_t j) {
    const LaunchPair& launch = rays[j];
    RayTrace& ray_trace = slots[j % window];
    if (const std::optional<NonFiniteStop>& stop = stops[j % window]) {
      record_non_finite_ray(partial.non_finite_rays, base + j, *stop);
    }
    const float gain = context.beam_pattern ? beam_pattern_gain(*context.beam_pattern,
                                                                launch.azimuth, launch.elevation)
                                            : 1.0f;
    accumulate_ray_influence(ray_trace, partial.field, context.bathymetry_surface,
                             RayLaunch{base + j, launch.azimuth, launch.elevation, gain},
                             context.azimuth_spacing, context.elevation_spacing,
                             context.angular_frequencies, context.receiver_index, nullptr,
                             context.config.beam.paraxial_time ? BeamEvaluation::paraxial_time
                                                               : BeamEvaluation::axis_time,
                             context.stop, context.config.beam.geometry);
    if (context.store_ray_paths) {
      RayPath path;
      path.reserve(ray_trace.size());
      for (const RayState& sample : ray_trace) path.push_back(sample.position);
      partial.paths.push_back({base + j, std::move(path)});
    }
    ray_finished(context.progress);
  };
  tbb::parallel_pipeline(
      window,
      tbb::make_filter<void, std::uint64_t>(tbb::filter_mode::serial_in_order, launch_ray) &
          tbb::make_filter<std::uint64_t, std::uint64_t>(tbb::filter_mode::parallel, trace) &
          tbb::make_filter<std::uint64_t, void>(tbb::filter_mode::serial_in_order, accumulate));
  chunk_finished(context.progress, rays.size());
  return partial;
}

void merge_partials(PartialResult& left, PartialResult&& right) {
  left.paths.reserve(left.paths.size() + right.paths.size());
  for (IndexedPath& path : right.paths) left.paths.push_back(std::move(path));
  merge_outputs(left.field.outputs, std::move(right.field.outputs));
  merge_non_finite_rays(left.non_finite_rays, right.non_finite_rays);
  right = PartialResult{};
}

namespace {

// The deterministic reduction splits the chunk range the same way on every
// run (down to single chunks) and joins left before right, so the grouping of
// the float pressure sums, and hence every bit of the result, repeats for a
// given worker count, however the caller waits.
void reduce_chunks(ChunkReducer& reducer, std::uint64_t chunks, tbb::task_group_context& run) {
  tbb::parallel_deterministic_reduce(tbb::blocked_range<std::uint64_t>(0, chunks, 1), reducer,
                                     tbb::simple_partitioner(), run);
}

std::uint64_t chunk_count(const LaunchFan& fan, const RunContext& context) {
  return (fan.size() + context.chunk_size - 1) / context.chunk_size;
}

}  // namespace

PartialResult run_chunks(const LaunchFan& fan, const RunContext& context, tbb::task_arena& pool) {
  ChunkReducer reducer(fan, context);
  pool.execute([&] {
    tbb::task_group_context run;
    reduce_chunks(reducer, chunk_count(fan, context), run);
  });
  return reducer.take();
}

PartialResult run_chunks(const LaunchFan& fan, const RunContext& context, tbb::task_arena& pool,
                         const RunPoll& poll) {
  PartialResult result;
  run_polled(
      pool,
      [&](tbb::task_group_context& run, StopRequest stop) {
        RunContext stoppable = context;
        stoppable.stop = stop;
        ChunkReducer reducer(fan, stoppable);
        reduce_chunks(reducer, chunk_count(fan, context), run);
        result = reducer.take();
      },
      poll);
  return result;
}

}  // namespace velm
