#pragma once

#include <vector>

#include "config/simulation_config.h"

namespace velm {

// Thorp's absorption of sea water (dB/km) at `frequency_hz`, in the form
// 3.3e-3 + 0.11 f^2/(1 + f^2) + 44 f^2/(4100 + f^2) + 3.0e-4 f^2 with f in
// kHz (Thorp, J. Acoust. Soc. Am. 42, 270 (1967), extended by the pure-water
// and low-frequency terms as in Jensen et al., Computational Ocean Acoustics).
// Depends on frequency only; fitted for temperate water near 1 km depth.
float thorp_db_per_km(float frequency_hz);

// Francois and Garrison's absorption of sea water (dB/km): boric-acid and
// magnesium-sulphate relaxations plus pure-water viscosity (Francois and
// Garrison, J. Acoust. Soc. Am. 72, 896 and 1879 (1982)), with their sound
// speed 1412 + 3.21 T + 1.19 S + 0.0167 D. Temperature in deg C (> -273),
// salinity in ppt (>= 0), depth in m. Fitted for -2 to 22 deg C, 30 to 35 ppt,
// pH 7.7 to 8.3 and depths to 3.5 km; outside that the formula extrapolates.
float francois_garrison_db_per_km(float frequency_hz, float temperature_c, float salinity_ppt,
                                  float ph, float depth_m);

// Amplitude attenuation (nepers per metre) of an absorption in dB/km: a path
// of length s (m) multiplies the amplitude by exp(-alpha s).
float db_per_km_to_np_per_m(float db_per_km);

// Amplitude attenuation (Np/m) of `absorption` at each frequency (Hz), in
// order; empty for the model `none`. Francois-Garrison takes its validated
// water properties.
std::vector<float> volume_attenuation_np_per_m(const Absorption& absorption,
                                               const std::vector<float>& freq_hz);

}  // namespace velm
