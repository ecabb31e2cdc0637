#include "outputs/field_accumulator.h"

#include <cstdint>

#include "core/fatal_error.h"
#include "ssp/volume_absorption.h"

namespace velm {

ReceiverSet build_receiver_set(const Receivers& receivers) {
  ReceiverSet set;
  set.is_array = receivers.config_type == "array";
  if (!set.is_array) {
    set.x_rcvr_m = receivers.x_rcvr_m;
    set.y_rcvr_m = receivers.y_rcvr_m;
    set.z_rcvr_m = receivers.z_rcvr_m;
    return set;
  }
  const std::size_t n = receivers.x_rcvr_m.size();
  if (receivers.y_rcvr_m.size() != n || receivers.z_rcvr_m.size() != n) {
    fatal("array receiver coordinates must have equal lengths");
  }
  std::vector<Vec3> positions;
  positions.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    positions.push_back({receivers.x_rcvr_m[i], receivers.y_rcvr_m[i], receivers.z_rcvr_m[i]});
  }
  set.receiver_positions_m = std::move(positions);
  return set;
}

std::array<std::uint64_t, 3> receiver_shape(const ReceiverSet& r) {
  if (!r.is_array) return {r.x_rcvr_m.size(), r.y_rcvr_m.size(), r.z_rcvr_m.size()};
  if (!r.receiver_positions_m) fatal("receiver_positions_m must be Some in array mode");
  return {r.receiver_positions_m->size(), 1, 1};
}

namespace {

// An accumulator for `config`'s receivers and absorption whose outputs
// `outputs` builds from the configuration and the output shape.
template <class BuildOutputs>
FieldAccumulator accumulator_with(const SimulationConfig& config, BuildOutputs outputs) {
  FieldAccumulator acc;
  acc.receivers = build_receiver_set(config.receivers);
  const OutputShape shape{receiver_shape(acc.receivers), config.source.freq_hz.size()};
  acc.outputs = outputs(shape);
  acc.attenuation_np_per_m =
      volume_attenuation_np_per_m(config.ssp.absorption, config.source.freq_hz);
  return acc;
}

}  // namespace

FieldAccumulator build_field_accumulator(const SimulationConfig& config) {
  return accumulator_with(config,
                          [&](const OutputShape& shape) { return build_outputs(config, shape); });
}

FieldAccumulator build_arrival_census_accumulator(const SimulationConfig& config) {
  return accumulator_with(config, [&](const OutputShape& shape) {
    return std::vector<Output>{Arrivals::build_census(config, shape)};
  });
}

}  // namespace velm
