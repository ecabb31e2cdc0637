#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "config/simulation_config.h"
#include "outputs/outputs.h"
#include "receivers/receiver_set.h"

namespace velm {

// One partial field: the receivers and every output the run computes over
// them (outputs.h), each holding the contributions of the rays summed so far.
struct FieldAccumulator {
  ReceiverSet receivers;
  std::vector<Output> outputs;
  // Volume absorption of the water per frequency (Np/m), which every output
  // applies over each contribution's path; empty when the water does not
  // absorb. The same in every partial of a run.
  std::vector<float> attenuation_np_per_m;
};

// Receiver layout of a validated configuration ("array" or grid mode).
// Array receivers with lists of unequal lengths are a fatal stop.
ReceiverSet build_receiver_set(const Receivers& receivers);

// Receiver shape of a set: (nx, ny, nz) in grid mode, (N, 1, 1) in array
// mode. Array mode without positions is a fatal stop.
std::array<std::uint64_t, 3> receiver_shape(const ReceiverSet& receivers);

// Fresh accumulator for the receivers, frequencies, volume absorption and
// requested outputs of a validated configuration, each output the identity
// of its merge. Array receivers with lists of unequal lengths, or shapes too
// large to count, are a fatal stop.
FieldAccumulator build_field_accumulator(const SimulationConfig& config);

// The same for the first of the two passes of a run with arrival lists: its
// only output is the census of arrival keys (Arrivals::build_census).
FieldAccumulator build_arrival_census_accumulator(const SimulationConfig& config);

}  // namespace velm
