#include "config/validate_options.h"

#include <algorithm>
#include <functional>

namespace velm {

namespace {

bool strictly_increasing(const NumberList& values) {
  return std::adjacent_find(values.begin(), values.end(), std::greater_equal<float>()) ==
         values.end();
}

}  // namespace

void check_absorption(const Absorption& absorption, std::vector<std::string>& problems) {
  if (absorption.model != AbsorptionModel::francois_garrison) return;
  const std::string prefix = "ssp.absorption: ";
  if (!absorption.temperature_c || !absorption.salinity_ppt || !absorption.ph ||
      !absorption.depth_m) {
    problems.push_back(prefix +
                       "francois_garrison needs temperature_c, salinity_ppt, ph and depth_m");
    return;
  }
  // Absolute zero ends the relaxation-frequency formulas; salinity enters a
  // square root; the pressure corrections are fitted for depths below the
  // surface.
  if (!(*absorption.temperature_c > -273.0f)) {
    problems.push_back(prefix + "temperature_c must be above -273");
  }
  if (*absorption.salinity_ppt < 0.0f) problems.push_back(prefix + "salinity_ppt must be >= 0");
  if (*absorption.depth_m < 0.0f) problems.push_back(prefix + "depth_m must be >= 0");
}

void check_beam_pattern(const BeamPattern& pattern, std::vector<std::string>& problems) {
  const std::string prefix = "source.beam_pattern: ";
  if (pattern.elevation_deg.empty()) {
    problems.push_back(prefix + "elevation_deg must not be empty");
  } else if (!strictly_increasing(pattern.elevation_deg)) {
    problems.push_back(prefix + "elevation_deg must be strictly increasing");
  }
  if (!strictly_increasing(pattern.azimuth_deg)) {
    problems.push_back(prefix + "azimuth_deg must be strictly increasing");
  }
  const std::size_t expected =
      pattern.elevation_deg.size() * std::max<std::size_t>(pattern.azimuth_deg.size(), 1);
  if (pattern.level_db.size() != expected) {
    problems.push_back(prefix + "level_db must hold " + std::to_string(expected) +
                       " values (one per elevation and azimuth), got " +
                       std::to_string(pattern.level_db.size()));
  }
}

}  // namespace velm
