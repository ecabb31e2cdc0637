#include "outputs/field_accumulator.h"

#include "ssp/volume_absorption.h"

namespace velm {

FieldAccumulator build_field_accumulator(const SimulationConfig& config) {
  FieldAccumulator acc;
  acc.receivers = build_receiver_set(config.receivers);
  const OutputShape shape{receiver_shape(acc.receivers), config.source.freq_hz.size()};
  acc.outputs = build_outputs(config, shape);
  acc.attenuation_np_per_m =
      volume_attenuation_np_per_m(config.ssp.absorption, config.source.freq_hz);
  return acc;
}

}  // namespace velm
