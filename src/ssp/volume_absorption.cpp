#include "ssp/volume_absorption.h"

#include <cmath>
#include <string>

#include "core/constants.h"
#include "core/fatal_error.h"

namespace velm {

namespace {

// One relaxation process: A P f_r f^2 / (f^2 + f_r^2), f and f_r in kHz.
float relaxation(float a, float p, float f_relax_khz, float f_khz) {
  const float f2 = f_khz * f_khz;
  return ((a * p) * f_relax_khz * f2) / (f2 + f_relax_khz * f_relax_khz);
}

}  // namespace

float thorp_db_per_km(float frequency_hz) {
  const float f = frequency_hz / 1000.0f;
  const float f2 = f * f;
  return 3.3e-3f + (0.11f * f2) / (1.0f + f2) + (44.0f * f2) / (4100.0f + f2) + 3.0e-4f * f2;
}

float francois_garrison_db_per_km(float frequency_hz, float temperature_c, float salinity_ppt,
                                  float ph, float depth_m) {
  const float f = frequency_hz / 1000.0f;
  const float t = temperature_c;
  const float s = salinity_ppt;
  const float d = depth_m;
  const float kelvin = t + 273.0f;
  const float c = 1412.0f + 3.21f * t + 1.19f * s + 0.0167f * d;
  // Boric acid.
  const float a1 = (8.86f / c) * std::pow(10.0f, 0.78f * ph - 5.0f);
  const float f1 = 2.8f * std::sqrt(s / 35.0f) * std::pow(10.0f, 4.0f - 1245.0f / kelvin);
  // Magnesium sulphate, with its pressure correction.
  const float a2 = 21.44f * (s / c) * (1.0f + 0.025f * t);
  const float p2 = 1.0f - 1.37e-4f * d + 6.2e-9f * d * d;
  const float f2 =
      (8.17f * std::pow(10.0f, 8.0f - 1990.0f / kelvin)) / (1.0f + 0.0018f * (s - 35.0f));
  // Pure water, two temperature branches.
  const float a3 = t <= 20.0f ? 4.937e-4f - 2.59e-5f * t + 9.11e-7f * t * t - 1.5e-8f * t * t * t
                              : 3.964e-4f - 1.146e-5f * t + 1.45e-7f * t * t - 6.5e-10f * t * t * t;
  const float p3 = 1.0f - 3.83e-5f * d + 4.9e-10f * d * d;
  return relaxation(a1, 1.0f, f1, f) + relaxation(a2, p2, f2, f) + a3 * p3 * f * f;
}

float db_per_km_to_np_per_m(float db_per_km) {
  constexpr float kKilometresPerMetre = 1e-3f;
  return (db_per_km * kDbToNeper) * kKilometresPerMetre;
}

std::vector<float> volume_attenuation_np_per_m(const Absorption& absorption,
                                               const std::vector<float>& freq_hz) {
  std::vector<float> alpha;
  if (absorption.model == AbsorptionModel::none) return alpha;
  auto property = [](const std::optional<float>& value, const char* name) {
    if (!value) fatal(std::string("francois_garrison absorption without ") + name);
    return *value;
  };
  alpha.reserve(freq_hz.size());
  for (float f : freq_hz) {
    const float db_per_km =
        absorption.model == AbsorptionModel::thorp
            ? thorp_db_per_km(f)
            : francois_garrison_db_per_km(f, property(absorption.temperature_c, "temperature_c"),
                                          property(absorption.salinity_ppt, "salinity_ppt"),
                                          property(absorption.ph, "ph"),
                                          property(absorption.depth_m, "depth_m"));
    alpha.push_back(db_per_km_to_np_per_m(db_per_km));
  }
  return alpha;
}

}  // namespace velm
