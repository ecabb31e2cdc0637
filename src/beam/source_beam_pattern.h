#pragma once

#include <vector>

#include "config/simulation_config.h"

namespace velm {

// A source's directivity: level (dB re the omnidirectional source) on a
// grid of launch elevations and, optionally, azimuths (rad; elevation
// positive down, azimuth from +y toward +x), azimuth-major with elevation
// fastest. A level of -infinity is silence.
struct SourceBeamPattern {
  std::vector<float> elevations_rad;  // strictly increasing, not empty
  std::vector<float> azimuths_rad;    // strictly increasing; empty: no azimuth dependence
  std::vector<float> levels_db;
};

// The pattern of a validated configuration's table, angles converted to
// radians.
SourceBeamPattern build_source_beam_pattern(const BeamPattern& table);

// Amplitude factor 10^(L/20) of the level L interpolated linearly in dB
// between the table's angles (bilinearly with azimuths) and held at the end
// values beyond them. A silent node with a non-zero weight silences the
// interpolated level (factor 0); nodes of zero weight never matter.
float beam_pattern_gain(const SourceBeamPattern& pattern, float azimuth_rad, float elevation_rad);

}  // namespace velm
