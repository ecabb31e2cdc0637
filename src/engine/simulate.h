#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <tbb/task_arena.h>

#include "config/simulation_config.h"
#include "core/vec3.h"
#include "influence/field_accumulator.h"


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

// Rays per chunk for `rays` rays on `workers` threads: about two chunks per
// worker, so that work stealing can even out rays of unequal cost; 1 for an
// empty fan.
std::uint64_t chunk_size_for(std::uint64_t rays, std::uint64_t workers);

// The worker pool, created on first use and kept for later runs.
tbb::task_arena& worker_pool();

// Runs a validated configuration: builds the environment, traces every ray of
// the fan on `pool` and merges the partial fields in launch order. Fatal stops
// (FatalError) from the builders or any worker end the run without a result.
SimulationResult simulate(const SimulationConfig& config);
SimulationResult simulate(const SimulationConfig& config, tbb::task_arena& pool);

}  // namespace velm
