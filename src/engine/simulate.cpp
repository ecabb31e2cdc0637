#include "engine/simulate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "bty/bathymetry_surface.h"
#include "core/constants.h"
#include "core/fatal_error.h"
#include "engine/run_chunks.h"
#include "engine/thread_limit.h"
#include "outputs/arrivals.h"
#include "ssp/sound_speed_field.h"

namespace velm {

namespace {

std::vector<float> to_radians(const std::vector<float>& degrees) {
  std::vector<float> radians;
  radians.reserve(degrees.size());
  for (float angle : degrees) radians.push_back(angle * kDegToRad);
  return radians;
}

float first_gap(const std::vector<float>& angles) {
  return angles.size() >= 2 ? std::fabs(angles[1] - angles[0]) : kDefaultFanSpacingRad;
}

}  // namespace

FanGeometry fan_geometry(const Source& source) {
  FanGeometry geometry;
  geometry.elevations_rad = to_radians(source.launch_elev_deg);
  geometry.azimuths_rad = to_radians(source.launch_azim_deg);
  geometry.elevation_spacing_rad = first_gap(geometry.elevations_rad);
  geometry.azimuth_spacing_rad = first_gap(geometry.azimuths_rad);
  return geometry;
}

LaunchFan build_launch_fan(const FanGeometry& geometry) {
  LaunchFan fan;
  fan.reserve(geometry.azimuths_rad.size() * geometry.elevations_rad.size());
  for (float azimuth : geometry.azimuths_rad) {
    for (float elevation : geometry.elevations_rad) fan.push_back({azimuth, elevation});
  }
  return fan;
}

std::vector<float> angular_frequencies(const std::vector<float>& freq_hz) {
  std::vector<float> omega;
  omega.reserve(freq_hz.size());
  for (float f : freq_hz) omega.push_back(f * kTwoPi);
  return omega;
}

// Every run cuts its fan into this many chunks, whatever the pool: the
// reduction tree then depends on the fan alone, so every float sum (the
// pressure, the arrival lists and with them the choice of the strongest)
// groups alike and the results repeat bit for bit for any number of threads.
// A chunk's beam sum runs in launch order on one worker, so the workers
// finish together only if each has enough chunks to even out their unequal
// lengths (rays spent by the seabed, rays that take many nominal steps at
// once): with 2 chunks per worker the isovelocity shelf ran 1.81 times faster
// on two workers than on one, with 8 1.94 times. Every chunk holds its own
// accumulator until it is merged, and starts arrival lists for every receiver
// it reaches: 32 chunks add about a tenth to the lists' cost over 2, and
// still give 2 per worker on 16 threads.
constexpr std::uint64_t kFanChunks = 32;

std::uint64_t chunk_size_for(std::uint64_t rays) {
  if (rays == 0) return 1;
  return (rays + kFanChunks - 1) / kFanChunks;
}

tbb::task_arena& worker_pool() {
  // Created on first use and kept for the life of the process; every run
  // after the first reuses its threads. The static's initialisation is
  // thread-safe, and a bad VELM_NUM_THREADS leaves it unbuilt, so a later
  // call reads the variable again. The caller of a polled run waits rather
  // than working (run_control.h), so no slot is kept for callers, and the
  // library, which by default leaves one hardware thread to them, may start
  // a worker for every slot.
  static const int threads =
      pool_concurrency(std::getenv(kThreadLimitVariable), tbb::info::default_concurrency());
  static tbb::global_control workers(tbb::global_control::max_allowed_parallelism, threads + 1);
  static tbb::task_arena pool(threads, 0);
  pool.initialize();
  return pool;
}

std::uint64_t fan_size(const Source& source) {
  return static_cast<std::uint64_t>(source.launch_azim_deg.size()) *
         static_cast<std::uint64_t>(source.launch_elev_deg.size());
}

namespace {

// The run of `block`; `poll` set means the caller waits outside `pool` and
// polls.
SimulationResult run(const SimulationConfig& config, LaunchRange block, tbb::task_arena& pool,
                     const RunPoll* poll) {
  const FanGeometry geometry = fan_geometry(config.source);
  const SoundSpeedField ssp = build_sound_speed_field(config.ssp);
  const BathymetrySurface bty = build_bathymetry_surface(config.bathymetry);
  const std::vector<float> omega = angular_frequencies(config.source.freq_hz);
  const LaunchFan whole_fan = build_launch_fan(geometry);
  if (block.first > block.last || block.last > whole_fan.size()) {
    fatal("launch block [" + std::to_string(block.first) + ", " + std::to_string(block.last) +
          ") is not within the fan of " + std::to_string(whole_fan.size()) + " rays");
  }
  // The block's rays keep their place in the whole fan: chunks count from
  // its first launch index, and the spacings above are the whole fan's.
  const LaunchFan fan(whole_fan.begin() + static_cast<std::ptrdiff_t>(block.first),
                      whole_fan.begin() + static_cast<std::ptrdiff_t>(block.last));
  const BeamSettings& beam = config.beam;

  const std::uint64_t rays = fan.size();
  const std::uint64_t chunk_size = chunk_size_for(rays);
  // Arrival lists take a first pass over the fan for the census of their
  // keys (outputs/arrival_list.h); progress counts the rays of both.
  const bool two_passes = Arrivals::requested(config);
  ProgressDisplay progress = setup_progress(beam.show_progress, beam.atomic_progress_counter,
                                      two_passes ? 2 * rays : rays);

  const ReceiverSet receivers = build_receiver_set(config.receivers);
  const ReceiverIndex receiver_index = build_receiver_index(receivers);
  std::optional<SourceBeamPattern> beam_pattern;
  if (config.source.beam_pattern) {
    beam_pattern = build_source_beam_pattern(*config.source.beam_pattern);
  }
  RunContext context{beam.store_ray_paths,
                     config,
                     chunk_size,
                     ssp,
                     bty,
                     receiver_index,
                     geometry.azimuth_spacing_rad,
                     geometry.elevation_spacing_rad,
                     omega,
                     progress,
                     rays,
                     block.first,
                     beam_pattern ? &*beam_pattern : nullptr};
  const auto run_pass = [&](const RunContext& pass) {
    return poll ? run_chunks(fan, pass, pool, *poll) : run_chunks(fan, pass, pool);
  };
  ArrivalSelection selection;
  if (two_passes) {
    RunContext census = context;
    census.store_ray_paths = false;
    census.arrival_census = true;
    const PartialResult counted = run_pass(census);
    selection = select_strongest_arrivals(find_output<Arrivals>(counted.field.outputs)->lists);
    context.arrival_selection = &selection;
  }
  PartialResult merged = run_pass(context);
  finish_progress(progress);

  SimulationResult result;
  if (beam.store_ray_paths) {
    // Merges keep lower launch indices on the left, so this sort only
    // confirms the order; it is kept so that launch order never depends on
    // how the pool grouped the chunks.
    std::sort(merged.paths.begin(), merged.paths.end(),
              [](const IndexedPath& a, const IndexedPath& b) { return a.launch_index < b.launch_index; });
    std::vector<RayPath> paths;
    paths.reserve(merged.paths.size());
    for (IndexedPath& entry : merged.paths) paths.push_back(std::move(entry.path));
    result.ray_paths = std::move(paths);
  }
  result.field = std::move(merged.field);
  result.non_finite_rays = merged.non_finite_rays;
  return result;
}

}  // namespace

SimulationResult simulate(const SimulationConfig& config, const RunPoll& poll) {
  return run(config, {0, fan_size(config.source)}, worker_pool(), &poll);
}

SimulationResult simulate(const SimulationConfig& config, tbb::task_arena& pool) {
  return run(config, {0, fan_size(config.source)}, pool, nullptr);
}

SimulationResult simulate_block(const SimulationConfig& config, LaunchRange block,
                          tbb::task_arena& pool) {
  return run(config, block, pool, nullptr);
}

}  // namespace velm
