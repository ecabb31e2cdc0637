#include "rays/step_length.h"

#include <cmath>
#include <string>

#include "core/axis_search.h"
#include "core/constants.h"
#include "core/fatal_error.h"
#include "core/quotient_bound.h"

namespace velm {
namespace {

// std::fmin(s, h) for a distance s > 0 (not NaN), without the library call
// on the per-step path: it can only differ from the plain comparison for a
// NaN h, where it returns s.
inline float min_distance(float s, float h) { return s < h || std::isnan(h) ? s : h; }

// Distance along the ray to the bathymetry node line `line` ahead on one
// horizontal axis, folded into h. Lines within 1e-9 m are the one just
// reached; a component within 1e-9 of 0 never meets a line.
float limit_to_node_line(float line, float v, float d, float h) {
  const float num = line - v;
  if (quotient_at_least(num, d, h)) return h;
  const float s = num / d;
  if (s > kNodePlaneDistanceEpsilon) h = min_distance(s, h);
  return h;
}

// The line ahead of hint cell i on one axis, read from the grid (the
// patch of that cell is not cached yet).
float limit_to_grid_line(const std::vector<float>& g, std::uint64_t i, float v, float d,
                         const char* name, float h) {
  if (!(std::fabs(d) > kNodePlaneDirectionEpsilon)) return h;
  const float line = d > 0.0f ? checked_node(g, i + 1, name) : checked_node(g, i, name);
  return limit_to_node_line(line, v, d, h);
}

// The same from the cached patch of the hint's cell, whose lines exist.
float limit_to_patch_line(float lo, float hi, float v, float d, float h) {
  if (!(std::fabs(d) > kNodePlaneDirectionEpsilon)) return h;
  return limit_to_node_line(d > 0.0f ? hi : lo, v, d, h);
}

// Folds the distance s = num / den to the surface or the seabed plane into
// h when it exceeds `nearest` (m).
float limit_to_boundary(float num, float den, float h, float nearest) {
  if (quotient_at_least(num, den, h)) return h;
  const float s = num / den;
  if (s > nearest) h = min_distance(s, h);
  return h;
}

// Whether the tangent plane of the level patch `p` under (x, y) provably
// sets no limit below h for a ray at depth z along d, without the depth
// there (from the patch's depth floor in `f`). A NaN z fails every
// comparison. Proof: docs/exact-shortcuts.md#level-seabed-beyond.
bool level_seabed_beyond(const SeabedPatch& p, const SeabedFloors& f, float z, const Vec3& d,
                         float h) {
  const std::array<float, 3>& n = p.level_normal;
  const float den = d[2] * n[2] + (d[1] * n[1] + d[0] * n[0]);
  if (!(std::fabs(den) > kBoundaryStepEpsilon)) return true;
  const float num_lo = (f.depth - z) * n[2];
  return den > 0.0f ? quotient_at_least(num_lo, den, h) : num_lo > 0.0f;
}

// Whether the tangent plane of any patch under (x, y) provably sets no
// limit below h for a ray at depth z along d, from the patch's floors `f`
// alone (kPlaneShortcutMargin, kUnderflowSlack). NaN fails a comparison.
// Proof: docs/exact-shortcuts.md#seabed-plane-beyond.
bool seabed_plane_beyond(const SeabedPatch& p, const SeabedFloors& f, float x, float z,
                         const Vec3& d, float h) {
  const double w = seabed_floor_at(p, f, x) - static_cast<double>(z);
  if (!(w > 0.0)) return false;
  const double num_lo = w * f.normal_z * (1.0 - kPlaneShortcutMargin) - kUnderflowSlack;
  const double den_hi =
      (std::fabs(static_cast<double>(d[0])) + std::fabs(static_cast<double>(d[1])) +
       std::fabs(static_cast<double>(d[2]))) *
          (1.0 + kPlaneShortcutMargin) +
      kUnderflowSlack;
  return num_lo > 0.0 && num_lo >= static_cast<double>(h) * den_hi;
}

}  // namespace

namespace step_length_detail {

float limited_step_length(const Vec3& position, const Vec3& direction, float step_m,
                          const SoundSpeedField& ssp, const GridCell& cell, const CellCache& cache,
                          const BathymetrySurface& bty, SeabedHint& seabed_hint) {
  const float x = position[0];
  const float y = position[1];
  const float z = position[2];
  const Vec3& d = direction;

  // Sound-speed node planes: the derivative grids are only continuous inside
  // a cell, so a step never straddles a plane.
  float h = limit_step_to_node_planes(ssp, position, d, cell, cache, step_m);

  // Bathymetry node lines: the seabed's slope changes across them. The
  // cached patch of the hint's cell has them at hand.
  const SeabedPatch& patch = seabed_hint.patch;
  if (seabed_hint.has_patch && patch.cell == seabed_hint.cell) {
    h = limit_to_patch_line(patch.x0, patch.x1, x, d[0], h);
    h = limit_to_patch_line(patch.y0, patch.y1, y, d[1], h);
  } else {
    h = limit_to_grid_line(bty.x_bty_m, seabed_hint.cell.ix, x, d[0], "x_bty_m", h);
    h = limit_to_grid_line(bty.y_bty_m, seabed_hint.cell.iy, y, d[1], "y_bty_m", h);
  }

  // Sea surface z = 0, for a rising ray. A ray rises only on the leg that
  // ends at the surface, so however close it is the surface is ahead of it:
  // a step that ends a few picometres below the surface (where float depths
  // are that fine) is followed by the shortest step, which reflects it, not
  // by a full step through the air that would bend it by the gradient there.
  if (d[2] < -kBoundaryStepEpsilon) h = limit_to_boundary(-z, d[2], h, 0.0f);

  // Tangent plane of the seabed under the ray, through (x, y, D) with normal n:
  // the step ends on the local seabed instead of deep inside it.
  const SeabedPatch& under = seabed_patch_under(bty, x, y, seabed_hint);
  const SeabedFloors& floors = seabed_hint.floors;
  if (!(under.level ? level_seabed_beyond(under, floors, z, d, h)
                    : seabed_plane_beyond(under, floors, x, z, d, h))) {
    const SeabedPoint seabed = hint_point(seabed_hint, x, y);
    const float depth = seabed.depth;
    const std::array<float, 3>& n = seabed.normal;
    const float den = d[2] * n[2] + (d[1] * n[1] + d[0] * n[0]);
    if (std::fabs(den) > kBoundaryStepEpsilon)
      h = limit_to_boundary((depth - z) * n[2], den, h, kBoundaryStepEpsilon);
  }

  // A floor keeps a ray sitting on a plane from stalling with zero steps.
  return max_of(step_m * kMinStepFraction, h);
}

}  // namespace step_length_detail

}  // namespace velm
