#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "config/simulation_config.h"
#include "core/vec3.h"

namespace velm {

// Where the field is sampled. Grid mode keeps the three axes (every
// combination is a receiver, addressed (ix, iy, iz)); array mode keeps the N
// configured points (addressed (i, 0, 0)) and leaves the axes empty.
struct ReceiverSet {
  std::vector<float> x_rcvr_m;
  std::vector<float> y_rcvr_m;
  std::vector<float> z_rcvr_m;  // depth, positive down
  std::optional<std::vector<Vec3>> receiver_positions_m;
  bool is_array = false;
};

// Receiver layout of a validated configuration ("array" or grid mode).
// Array receivers with lists of unequal lengths are a fatal stop.
ReceiverSet build_receiver_set(const Receivers& receivers);

// Receiver shape of a set: (nx, ny, nz) in grid mode, (N, 1, 1) in array
// mode. Array mode without positions is a fatal stop.
std::array<std::uint64_t, 3> receiver_shape(const ReceiverSet& receivers);

}  // namespace velm
