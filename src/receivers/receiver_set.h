#pragma once

#include <optional>
#include <vector>

#include "core/vec3.h"

namespace velm {

// Where the field is sampled. Grid mode keeps the three axes (every
// combination is a receiver, addressed (ix, iy, iz)); array mode keeps the N
// configured points (addressed (i, 0, 0)) and leaves the axes empty. Built
// from the configuration by build_receiver_set (outputs/field_accumulator.h).
struct ReceiverSet {
  std::vector<float> x_rcvr_m;
  std::vector<float> y_rcvr_m;
  std::vector<float> z_rcvr_m;  // depth, positive down
  std::optional<std::vector<Vec3>> receiver_positions_m;
  bool is_array = false;
};

}  // namespace velm
