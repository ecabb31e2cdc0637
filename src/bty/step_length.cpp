#include "bty/step_length.h"

#include <cmath>
#include <string>

#include "core/axis_search.h"
#include "core/constants.h"
#include "core/fatal_error.h"

namespace velm {
namespace {

// std::fmin(s, h) for a distance s > 0 (not NaN), without the library call
// on the per-step path: it can only differ from the plain comparison for a
// NaN h, where it returns s.
inline float min_distance(float s, float h) { return s < h || std::isnan(h) ? s : h; }

// std::fmax(a, b), with the library call kept for the cases where the
// comparisons do not decide it (equal values, whose zeros may differ in
// sign, and NaN).
inline float max_of(float a, float b) { return a > b ? a : b > a ? b : std::fmax(a, b); }

// Distance along the ray to the bathymetry node line ahead of hint cell i on
// one horizontal axis, folded into h. Lines within 1e-9 m are the one just
// reached; a component within 1e-9 of 0 never meets a line.
float limit_to_node_line(const std::vector<float>& g, std::uint64_t i, float v, float d,
                         const char* name, float h) {
  if (!(std::fabs(d) > kNodePlaneDirectionEpsilon)) return h;
  const float line = d > 0.0f ? checked_node(g, i + 1, name) : checked_node(g, i, name);
  const float s = (line - v) / d;
  if (s > kNodePlaneDistanceEpsilon) h = min_distance(s, h);
  return h;
}

}  // namespace

float step_length(const Vec3& position, const Vec3& direction, float step_m,
                  const SoundSpeedField& ssp, const GridCell& cell, const CellCache& cache,
                  const BathymetrySurface& bty, SeabedHint& seabed_hint) {
  const float x = position[0];
  const float y = position[1];
  const float z = position[2];
  const Vec3& d = direction;

  // Sound-speed node planes: the derivative grids are only continuous inside
  // a cell, so a step never straddles a plane.
  float h = limit_step_to_node_planes(ssp, position, d, cell, cache, step_m);

  // Bathymetry node lines: the seabed's slope changes across them.
  h = limit_to_node_line(bty.x_bty_m, seabed_hint.cell.ix, x, d[0], "x_bty_m", h);
  h = limit_to_node_line(bty.y_bty_m, seabed_hint.cell.iy, y, d[1], "y_bty_m", h);

  // Sea surface z = 0, for a rising ray.
  if (d[2] < -kBoundaryStepEpsilon) {
    const float s = -z / d[2];
    if (s > kBoundaryStepEpsilon) h = min_distance(s, h);
  }

  // Tangent plane of the seabed under the ray, through (x, y, D) with normal n:
  // the step ends on the local seabed instead of deep inside it.
  const SeabedPoint seabed = seabed_under(bty, x, y, seabed_hint);
  const float depth = seabed.depth;
  const std::array<float, 3>& n = seabed.normal;
  const float den = d[2] * n[2] + (d[1] * n[1] + d[0] * n[0]);
  if (std::fabs(den) > kBoundaryStepEpsilon) {
    const float s = ((depth - z) * n[2]) / den;
    if (s > kBoundaryStepEpsilon) h = min_distance(s, h);
  }

  // A floor keeps a ray sitting on a plane from stalling with zero steps.
  return max_of(step_m * kMinStepFraction, h);
}

}  // namespace velm
