/*
 * Tallies the rays whose state stopped being finite and builds the run's warning from the tally.
 * Recording and merging both keep the lowest launch index as the first ray, so the result does not
 * depend on the order in which chunks are recorded or merged.
 */
#include "engine/non_finite_rays.h"

#include "core/number_format.h"

namespace velm {

void record_non_finite_ray(NonFiniteRays& rays, std::uint64_t launch_index,
                           const NonFiniteStop& stop) {
  // A count of 0 means first_launch_index holds nothing yet, so any ray becomes the first. After
  // that, only a strictly lower index replaces it.
  if (rays.count == 0 || launch_index < rays.first_launch_index) {
    rays.first_launch_index = launch_index;
    rays.first_stop = stop;
  }
  rays.count += 1;
}

void merge_non_finite_rays(NonFiniteRays& left, const NonFiniteRays& right) {
  if (right.count == 0) return;
  // The sum is taken first because the record call below adds one of its own; the count is then
  // overwritten.
  const std::uint64_t count = left.count + right.count;
  record_non_finite_ray(left, right.first_launch_index, right.first_stop);
  left.count = count;
}

std::string non_finite_rays_message(const NonFiniteRays& rays, const Source& source) {
  const std::size_t elevations = source.launch_elev_deg.size();
  const std::uint64_t index = rays.first_launch_index;
  // Azimuth-major: index = azimuth index · elevations + elevation index, so with 5 elevations,
  // index 12 is azimuth 2, elevation 2.
  const float azimuth_deg = source.launch_azim_deg[index / elevations];
  const float elevation_deg = source.launch_elev_deg[index % elevations];
  const Vec3& at = rays.first_stop.position;
  return std::to_string(rays.count) + (rays.count == 1 ? " ray was" : " rays were") +
         " stopped where their state stopped being finite and contribute nothing beyond that "
         "point; the first (launch index " +
         std::to_string(index) + ", azimuth " + format_float32(azimuth_deg) + " deg, elevation " +
         format_float32(elevation_deg) + " deg) at step " + std::to_string(rays.first_stop.step) +
         ", position (" + format_float32(at[0]) + ", " + format_float32(at[1]) + ", " +
         format_float32(at[2]) + ") m";
}

}  // namespace velm
