#include <gtest/gtest.h>

#include "engine/non_finite_rays.h"

namespace velm {
namespace {

NonFiniteRays rays_of(std::initializer_list<std::uint64_t> launch_indices) {
  NonFiniteRays rays;
  for (std::uint64_t index : launch_indices) {
    record_non_finite_ray(rays, index, {index + 100, {float(index), 0.0f, 0.0f}});
  }
  return rays;
}

// The record of a run must not depend on the order the rays were recorded
// in or on how the chunks were grouped: counts add, the first is the ray of
// lowest launch index.
TEST(NonFiniteRays, FirstIsTheLowestLaunchIndexWhateverTheGrouping) {
  NonFiniteRays left = rays_of({9, 4});
  merge_non_finite_rays(left, rays_of({2, 7}));
  NonFiniteRays right_first = rays_of({7, 2});
  merge_non_finite_rays(right_first, rays_of({4, 9}));
  for (const NonFiniteRays& merged : {left, right_first}) {
    EXPECT_EQ(merged.count, 4u);
    EXPECT_EQ(merged.first_launch_index, 2u);
    EXPECT_EQ(merged.first_stop.step, 102u);
    EXPECT_EQ(merged.first_stop.position[0], 2.0f);
  }
}

TEST(NonFiniteRays, MergingNothingKeepsTheRecord) {
  NonFiniteRays none;
  merge_non_finite_rays(none, NonFiniteRays{});
  EXPECT_EQ(none.count, 0u);
  merge_non_finite_rays(none, rays_of({5}));
  EXPECT_EQ(none.count, 1u);
  EXPECT_EQ(none.first_launch_index, 5u);
}

// Launch index 5 of a fan of 2 azimuths by 3 elevations (azimuth-major) is
// the second azimuth and the third elevation, in the configured degrees.
TEST(NonFiniteRays, MessageNamesTheFirstRayInConfiguredDegrees) {
  Source source;
  source.launch_azim_deg = {182.0f, 183.0f};
  source.launch_elev_deg = {17.0f, 17.5f, 18.0f};
  NonFiniteRays rays;
  record_non_finite_ray(rays, 5, {738, {302.5f, -3180.25f, 40.0f}});
  record_non_finite_ray(rays, 6, {12, {0.0f, 0.0f, 0.0f}});
  EXPECT_EQ(non_finite_rays_message(rays, source),
            "2 rays were stopped where their state stopped being finite and contribute nothing "
            "beyond that point; the first (launch index 5, azimuth 183 deg, elevation 18 deg) at "
            "step 738, position (302.5, -3180.25, 40) m");
}

}  // namespace
}  // namespace velm
