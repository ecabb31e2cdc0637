#pragma once

#include <cstdint>
#include <string>

#include "config/simulation_config.h"
#include "core/vec3.h"
#include "rays/trace_ray.h"

namespace velm {

// The rays of a run whose state stopped being finite (trace_ray's
// NonFiniteStop): how many, and the one of lowest launch index, so that the
// record of a run does not depend on how its chunks were grouped.
struct NonFiniteRays {
  std::uint64_t count = 0;
  std::uint64_t first_launch_index = 0;  // meaningful when count > 0
  NonFiniteStop first_stop{};            // that ray's step and last finite position
};

// Adds the stop of ray `launch_index` to `rays`; a lower launch index than
// the recorded first becomes the first.
void record_non_finite_ray(NonFiniteRays& rays, std::uint64_t launch_index,
                           const NonFiniteStop& stop);

// Merges `right` into `left`: counts add, and the first is the one of lower
// launch index (left's on a tie, as merges keep lower indices on the left).
void merge_non_finite_rays(NonFiniteRays& left, const NonFiniteRays& right);

// The run's one warning text for `rays` (count > 0): the count and the first
// ray's launch azimuth and elevation in degrees as configured in `source`
// (the fan is azimuth-major), its step and its last finite position (m).
std::string non_finite_rays_message(const NonFiniteRays& rays, const Source& source);

}  // namespace velm
