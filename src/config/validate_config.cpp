#include "config/validate_config.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "config/validate_options.h"
#include "core/constants.h"
#include "core/excerpt.h"
#include "core/number_format.h"

namespace velm {

namespace {

// Problems and corrections of one validation pass. Comparisons are ordered,
// so a NaN never counts as a problem (the reader rejects NaN anyway).
struct Findings {
  std::vector<std::string> problems;
  std::vector<std::string> notices;
};

// Depths are positive down; a negative one is taken as a sign slip and
// replaced by its magnitude, bit for bit the input with the sign cleared.
// -0 is not below zero and stays as it is.
void correct_depth(float& depth, const std::string& what, std::vector<std::string>& notices) {
  if (!(depth < 0.0f)) return;
  const float corrected = std::fabs(depth);
  notices.push_back(what + " " + format_float32(depth) +
                    " is negative (positive down convention); correcting to " +
                    format_float32(corrected));
  depth = corrected;
}

void check_sound_speed(SoundSpeed& ssp, Findings& findings) {
  if (ssp.c_m_s.empty()) findings.problems.push_back("ssp: c_m_s must not be empty");
  for (float c : ssp.c_m_s) {
    if (c <= 0.0f) {
      findings.problems.push_back("ssp: all sound speeds must be positive");
      break;
    }
  }
  for (float& z : ssp.z_ssp_m) correct_depth(z, "ssp: z_ssp_m value", findings.notices);
  check_absorption(ssp.absorption, findings.problems);
}

void check_bottom_model(const BottomBoundaryModel& model, std::vector<std::string>& problems) {
  const std::string prefix = "bathymetry.bottom_model: ";
  auto positive = [&](float value, const char* what) {
    if (value <= 0.0f) problems.push_back(prefix + what + " must be positive");
  };
  auto non_negative = [&](const std::optional<float>& value, const char* what) {
    if (value && *value < 0.0f) problems.push_back(prefix + what + " must be >= 0");
  };
  std::visit(
      [&](const auto& bottom) {
        using Model = std::decay_t<decltype(bottom)>;
        if constexpr (std::is_same_v<Model, AcousticBottom>) {
          positive(bottom.compressional_speed_m_s, "acoustic compressional_speed_m_s");
          positive(bottom.density_g_cm3, "acoustic density_g_cm3");
          non_negative(bottom.compressional_attenuation_db_per_wavelength,
                       "acoustic compressional_attenuation_db_per_wavelength");
        } else if constexpr (std::is_same_v<Model, ElasticBottom>) {
          positive(bottom.compressional_speed_m_s, "elastic compressional_speed_m_s");
          positive(bottom.shear_speed_m_s, "elastic shear_speed_m_s");
          positive(bottom.density_g_cm3, "elastic density_g_cm3");
          non_negative(bottom.compressional_attenuation_db_per_wavelength,
                       "elastic compressional_attenuation_db_per_wavelength");
          non_negative(bottom.shear_attenuation_db_per_wavelength,
                       "elastic shear_attenuation_db_per_wavelength");
        }
      },
      model);
}

void check_bathymetry(const Bathymetry& bathymetry, Findings& findings) {
  if (bathymetry.z_bty_m.empty()) findings.problems.push_back("bathymetry: z_bty_m must not be empty");
  if (bathymetry.water_density_g_cm3 && *bathymetry.water_density_g_cm3 <= 0.0f) {
    findings.problems.push_back("bathymetry: water_density_g_cm3 must be positive when provided");
  }
  check_bottom_model(bathymetry.bottom_model, findings.problems);
}

void check_source(Source& source, Findings& findings) {
  correct_depth(source.position[2], "source: z position", findings.notices);
  for (float elevation : source.launch_elev_deg) {
    if (std::fabs(elevation) > 90.0f) {
      findings.problems.push_back("source: launch elevation angles must be in [-90, 90] deg");
      break;
    }
  }
  if (source.beam_pattern) check_beam_pattern(*source.beam_pattern, findings.problems);
}

void check_receivers(Receivers& receivers, Findings& findings) {
  if (receivers.config_type != "grid" && receivers.config_type != "array") {
    const std::string& given = receivers.config_type;
    findings.problems.push_back("receivers: config_type must be \"grid\" or \"array\", got \"" +
                                std::string(quoted_part(given)) + "\"" + cut_note(given));
  }
  for (float& z : receivers.z_rcvr_m) correct_depth(z, "receivers: z_rcvr_m value", findings.notices);
}

void check_beam(const BeamSettings& beam, Findings& findings) {
  if (beam.step_m <= 0.0f) findings.problems.push_back("beam: step_m must be positive");
  if (beam.max_steps == 0) findings.problems.push_back("beam: max_steps must be > 0");
  if (beam.max_range_m <= 0.0f) findings.problems.push_back("beam: max_range_m must be positive");
}

// An arrival's strength and amplitudes are measured at the run's frequencies.
void check_arrivals(const BeamSettings& beam, const Source& source, Findings& findings) {
  if (beam.max_arrivals > 0 && source.freq_hz.empty()) {
    findings.problems.push_back("beam: max_arrivals needs at least one frequency in source.freq_hz");
  }
}

// Each azimuth of a vertical-plane run is a slice that takes the receivers
// within kPlaneOffsetTolerance of its plane; two slices closer than twice
// that could both take one receiver and count its field twice.
void check_geometry(const BeamSettings& beam, const Source& source, Findings& findings) {
  if (beam.geometry != BeamGeometry::vertical_plane) return;
  std::vector<double> azimuths;
  for (float a : source.launch_azim_deg) {
    const double wrapped = std::fmod(static_cast<double>(a), 360.0);
    azimuths.push_back(wrapped < 0.0 ? wrapped + 360.0 : wrapped);
  }
  std::sort(azimuths.begin(), azimuths.end());
  const double min_gap_deg = 2.0 * kPlaneOffsetTolerance / kDegToRad;
  for (std::size_t i = 0; i < azimuths.size(); ++i) {
    const double next = i + 1 < azimuths.size() ? azimuths[i + 1] : azimuths[0] + 360.0;
    if (azimuths.size() > 1 && !(next - azimuths[i] > min_gap_deg)) {
      findings.problems.push_back("beam: geometry \"2d\" needs launch azimuths at least " +
                                  format_float32(static_cast<float>(min_gap_deg)) +
                                  " deg apart (each is a vertical slice), got two " +
                                  format_float32(static_cast<float>(next - azimuths[i])) +
                                  " deg apart");
      return;
    }
  }
}

}  // namespace

std::variant<std::vector<std::string>, ValidationReport> validate_config(
    SimulationConfig& config, std::vector<std::string> reading_problems) {
  // Records are checked in schema order, so problems and notices come out in
  // the order a reader of the configuration meets them.
  Findings findings;
  findings.problems = std::move(reading_problems);
  check_sound_speed(config.ssp, findings);
  check_bathymetry(config.bathymetry, findings);
  check_source(config.source, findings);
  check_receivers(config.receivers, findings);
  check_beam(config.beam, findings);
  check_arrivals(config.beam, config.source, findings);
  check_geometry(config.beam, config.source, findings);

  if (findings.problems.empty()) return std::move(findings.notices);
  std::string report = "Invalid simulation config:";
  for (const std::string& problem : findings.problems) report += "\n  - " + problem;
  return ValidationReport{std::move(report)};
}

}  // namespace velm
