#include "beam/source_beam_pattern.h"

#include <algorithm>
#include <cmath>

#include "core/constants.h"

namespace velm {

namespace {

std::vector<float> radians(const std::vector<float>& degrees) {
  std::vector<float> out;
  out.reserve(degrees.size());
  for (float angle : degrees) out.push_back(angle * kDegToRad);
  return out;
}

// Lower node and weight of the upper one for `x` on an increasing axis,
// clamped to the ends (weight 0 at or before the first node, weight 0 on the
// last node beyond it).
struct Bracket {
  std::size_t lower;
  float upper_weight;
};

Bracket bracket(const std::vector<float>& axis, float x) {
  if (axis.size() < 2 || !(x > axis.front())) return {0, 0.0f};
  if (!(x < axis.back())) return {axis.size() - 1, 0.0f};
  const auto upper = std::upper_bound(axis.begin(), axis.end(), x);
  const std::size_t i = static_cast<std::size_t>(upper - axis.begin()) - 1;
  return {i, (x - axis[i]) / (axis[i + 1] - axis[i])};
}

// Weighted sum of levels that skips zero weights, so a silent (-infinity)
// node adjacent to the angle does not turn 0 * -inf into NaN.
float blend(float a, float b, float weight_b) {
  if (weight_b == 0.0f) return a;
  if (weight_b == 1.0f) return b;
  return (1.0f - weight_b) * a + weight_b * b;
}

}  // namespace

SourceBeamPattern build_source_beam_pattern(const BeamPattern& table) {
  return {radians(table.elevation_deg), radians(table.azimuth_deg), table.level_db};
}

float beam_pattern_gain(const SourceBeamPattern& pattern, float azimuth_rad, float elevation_rad) {
  const std::size_t ne = pattern.elevations_rad.size();
  const Bracket e = bracket(pattern.elevations_rad, elevation_rad);
  const std::size_t e1 = std::min(e.lower + 1, ne - 1);
  auto along_elevation = [&](std::size_t row) {
    const float* levels = pattern.levels_db.data() + row * ne;
    return blend(levels[e.lower], levels[e1], e.upper_weight);
  };
  float level = 0.0f;
  if (pattern.azimuths_rad.empty()) {
    level = along_elevation(0);
  } else {
    const Bracket a = bracket(pattern.azimuths_rad, azimuth_rad);
    const std::size_t a1 = std::min(a.lower + 1, pattern.azimuths_rad.size() - 1);
    level = blend(along_elevation(a.lower), along_elevation(a1), a.upper_weight);
  }
  constexpr float kDbPerAmplitudeDecade = 20.0f;
  return std::pow(10.0f, level / kDbPerAmplitudeDecade);
}

}  // namespace velm
