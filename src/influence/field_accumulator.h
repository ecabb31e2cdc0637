#pragma once

#include <optional>
#include <vector>

#include "config/simulation_config.h"
#include "core/complex32.h"
#include "core/ndarray.h"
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

// One partial field: complex pressure per frequency and receiver, and the
// earliest arrival (s) with its signed beam amplitude per receiver. Shapes are
// (F, nx, ny, nz) and (nx, ny, nz) in grid mode, (F, N, 1, 1) and (N, 1, 1) in
// array mode. Delays start at +infinity so that a plain minimum keeps the
// earliest arrival.
struct FieldAccumulator {
  ReceiverSet receivers;
  NdArray<Complex32, 4> pressure;
  NdArray<float, 3> delay_s;
  NdArray<float, 3> amplitude;
};

// Receiver layout of a validated configuration ("array" or grid mode).
// Array receivers with lists of unequal lengths are a fatal stop.
ReceiverSet build_receiver_set(const Receivers& receivers);

// Fresh accumulator for the receivers and frequencies of a validated
// configuration. Array receivers with lists of unequal lengths, or shapes too
// large to count, are a fatal stop.
FieldAccumulator build_field_accumulator(const SimulationConfig& config);

}  // namespace velm
