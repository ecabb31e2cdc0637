#pragma once

#include <cstdint>
#include <ostream>

#include "config/simulation_config.h"

namespace velm {

enum class BottomKind : std::uint32_t { Rigid = 0, Acoustic = 1, Elastic = 2 };

// Seabed reflection model resolved for the field code; attenuations left out
// of the configuration are 0. Slot meaning by kind (unused slots are unread):
//   Acoustic: f1 compressional speed (m/s), f2 density (g/cm^3),
//             f3 compressional attenuation (dB/wavelength);
//   Elastic:  f1 compressional speed, f2 shear speed (m/s), f3 density,
//             f4 compressional and f5 shear attenuation (dB/wavelength).
struct BottomModel {
  BottomKind kind = BottomKind::Rigid;
  float f1 = 0.0f, f2 = 0.0f, f3 = 0.0f, f4 = 0.0f, f5 = 0.0f;
};

std::ostream& operator<<(std::ostream& os, const BottomModel& model);

// The bottom model of a configuration record, attenuations left out read 0.
BottomModel resolve_bottom_model(const BottomBoundaryModel& model);

}  // namespace velm
