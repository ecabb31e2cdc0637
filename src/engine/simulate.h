#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <tbb/task_arena.h>

#include "config/simulation_config.h"
#include "core/vec3.h"
#include "engine/non_finite_rays.h"
#include "engine/run_control.h"
#include "outputs/field_accumulator.h"


namespace velm {

// One ray of the launch fan, angles in radians: azimuth from +y toward +x,
// elevation positive downward.
struct LaunchPair {
  float azimuth;
  float elevation;
};

// Azimuth-major list of launch pairs (elevation fastest); a ray's launch
// index is its position in the list.
using LaunchFan = std::vector<LaunchPair>;

// Positions (m) of every sample of one traced ray, in tracing order.
using RayPath = std::vector<Vec3>;

struct SimulationResult {
  // Present exactly when paths were requested: one path per ray, in launch
  // order (possibly empty paths, never fewer entries than rays).
  std::optional<std::vector<RayPath>> ray_paths;
  FieldAccumulator field;
  // Rays stopped where their state stopped being finite; the callers warn
  // once per run when there are any (non_finite_rays_message).
  NonFiniteRays non_finite_rays;
};

// Angles and frequencies converted once per run, shared by every ray.
struct FanGeometry {
  std::vector<float> elevations_rad;
  std::vector<float> azimuths_rad;
  // First gap of each converted list (absolute), or one degree when the list
  // has fewer than two angles; it sets the initial width of every beam.
  float elevation_spacing_rad;
  float azimuth_spacing_rad;
};

FanGeometry fan_geometry(const Source& source);
LaunchFan build_launch_fan(const FanGeometry& geometry);
std::vector<float> angular_frequencies(const std::vector<float>& freq_hz);

// Rays per chunk of a fan of `rays` rays: the same for every pool, so that the
// results do not depend on the number of threads; 1 for an empty fan.
std::uint64_t chunk_size_for(std::uint64_t rays);

// The worker pool, created on first use and kept for later runs. Its
// concurrency is the machine's, capped by VELM_NUM_THREADS when that is set
// (read once, at creation; see thread_limit.h). Safe to call from several
// threads at once; runs submitted from different threads share its workers.
// None of its slots is kept for callers (see run_polled).
tbb::task_arena& worker_pool();

// Number of rays of the configured fan: azimuths times elevations.
std::uint64_t fan_size(const Source& source);

// A consecutive block of the launch fan: launch indices [first, last).
struct LaunchRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Runs a validated configuration: builds the environment, traces every ray of
// the fan on `pool` and merges the partial fields in launch order. Fatal stops
// (FatalError) from the builders or any worker end the run without a result.
// This form runs on worker_pool() while the calling thread waits and runs
// `poll` (when set) every kRunPollInterval; an exception from `poll` stops
// the run between rays and is rethrown once the rays in flight are done.
SimulationResult simulate(const SimulationConfig& config, const RunPoll& poll = {});
// The same on `pool`, with the calling thread taking part in the work and not
// polling (any arena will do, including one of a single slot).
SimulationResult simulate(const SimulationConfig& config, tbb::task_arena& pool);

// Runs only the rays of `block` (first <= last <= fan_size, else a fatal
// stop). The spacings and the launch order come from the whole fan, so each
// ray contributes exactly what it contributes to simulate(); ray_paths, when
// stored, hold the block's rays in launch order. Merging the results of
// consecutive blocks left to right (merge_partials' rule) gives the whole run.
// Several threads may run blocks at once: runs share only `config`'s
// read-only data through their callers and the pool.
SimulationResult simulate_block(const SimulationConfig& config, LaunchRange block,
                                tbb::task_arena& pool);

}  // namespace velm
