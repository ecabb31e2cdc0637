#include "rays/seabed_hint.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/constants.h"
#include "core/same_bits.h"
#include "core/step_reach.h"

namespace velm {
namespace {

// A float at or below every depth seabed_point can give on the patch:
// the corners' minimum less kFloorRelativeMargin of the largest corner
// magnitude and kFloorAbsoluteMargin, rounded down. A non-finite corner gives -inf.
// Proof: docs/exact-shortcuts.md#depth-floor.
float depth_floor(const SeabedPatch& p) {
  double m = std::numeric_limits<double>::infinity();
  double a = 0.0;
  for (float d : {p.d00, p.d01, p.d10, p.d11}) {
    if (!std::isfinite(d)) return -std::numeric_limits<float>::infinity();
    m = std::min(m, static_cast<double>(d));
    a = std::max(a, std::fabs(static_cast<double>(d)));
  }
  const double floor = m - (a * kFloorRelativeMargin + kFloorAbsoluteMargin);
  float f = static_cast<float>(floor);
  if (static_cast<double>(f) > floor)
    f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}

// The floor along x (base + slope (x - x0)) below every depth seabed_point
// gives at that x, and a floor of the normal's n_z, for a patch with finite
// corners and a finite positive width; otherwise none.
// Proof: docs/exact-shortcuts.md#patch-floors.
void set_floors_along_x(const SeabedPatch& p, SeabedFloors& f) {
  f.base = -std::numeric_limits<double>::infinity();
  double a = 0.0;
  for (float d : {p.d00, p.d01, p.d10, p.d11}) {
    if (!std::isfinite(d)) return;
    a = std::max(a, std::fabs(static_cast<double>(d)));
  }
  if (!(std::isfinite(p.dx) && p.dx > 0.0f)) return;
  const double d00 = p.d00, d01 = p.d01, d10 = p.d10, d11 = p.d11;
  const double g = std::min(d10 - d00, d11 - d01);
  f.base = std::min(d00, d01) - (a * kFloorRelativeMargin + kFloorAbsoluteMargin);
  f.slope = g / (static_cast<double>(p.x1) - static_cast<double>(p.x0));
  const double sx = std::max(std::fabs(static_cast<double>(p.slope_x0)),
                             std::fabs(static_cast<double>(p.slope_x1)));
  const double sy = std::max(std::fabs(static_cast<double>(p.slope_y0)),
                             std::fabs(static_cast<double>(p.slope_y1)));
  const double nz = (1.0 - kNormalFloorMargin) /
                    std::sqrt(1.0 + (sx * sx + sy * sy) * (1.0 + kNormalFloorMargin));
  if (nz >= kMinNormalZFloor) f.normal_z = nz;
}

// The depth below seabed_floor_at(p, f, x) from which no step of at most
// max(reach_m, 0) along a tangent bounded by kTangentBound meets the
// seabed's tangent plane; +infinity where the patch has no floors.
// Proof: docs/exact-shortcuts.md#sloping-clear-depth.
double sloping_clear_depth(const SeabedPatch& p, const SeabedFloors& f, float reach_m) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (!(std::isfinite(f.base) && f.normal_z > 0.0)) return kInf;
  const double sx = std::max(std::fabs(static_cast<double>(p.slope_x0)),
                             std::fabs(static_cast<double>(p.slope_x1)));
  const double sy = std::max(std::fabs(static_cast<double>(p.slope_y0)),
                             std::fabs(static_cast<double>(p.slope_y1)));
  const double nx = std::min(sx, 1.0) * (1.0 + kSlopeRoundingMargin) + kUnderflowSlack;
  const double ny = std::min(sy, 1.0) * (1.0 + kSlopeRoundingMargin) + kUnderflowSlack;
  const double den_max =
      static_cast<double>(kTangentBound) * (1.0 + nx + ny) * (1.0 + kSlopeRoundingMargin) +
      kUnderflowSlack;
  const double reach = std::fmax(static_cast<double>(reach_m), 0.0);
  const double w = reach * den_max / f.normal_z * (1.0 + kClearDepthMargin);
  return std::isnan(w) ? kInf : std::max(w, kMinClearDepth_m);
}

}  // namespace

SeabedFloors seabed_floors(const SeabedPatch& patch) {
  SeabedFloors floors;
  floors.depth = depth_floor(patch);
  set_floors_along_x(patch, floors);
  return floors;
}

void set_patch_boxes(SeabedHint& hint) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const SeabedPatch& p = hint.patch;
  const float r = step_reach_radius(hint.reach_m);
  // The walk keeps every point of [x0, x1] in the cell only on an axis the
  // patch keeps; elsewhere the boxes are empty on that axis.
  const bool keeps[2] = {p.keeps_x, p.keeps_y};
  const float lower[2] = {p.x0, p.y0};
  const float upper[2] = {p.x1, p.y1};
  for (int a = 0; a < 2; ++a) {
    hint.interior.lower[a] = keeps[a] ? lower[a] : kInf;
    hint.interior.upper[a] = keeps[a] ? upper[a] : -kInf;
    for (LaneBox& box : hint.step_clear) {
      box.lower[a] = keeps[a] ? face_above(lower[a], r) : kInf;
      box.upper[a] = keeps[a] ? face_below(upper[a], r) : -kInf;
    }
  }
  // Below the surface: z > 0, the least positive float on. Above the
  // floor: z < floors.depth, the next float down from it on.
  const float below_floor = p.level ? std::nextafter(hint.floors.depth, -kInf) : kInf;
  hint.interior.lower[2] = std::numeric_limits<float>::denorm_min();
  hint.interior.upper[2] = below_floor;
  hint.step_clear[0].lower[2] = -kInf;
  hint.step_clear[0].upper[2] = p.level ? face_below(hint.floors.depth, r) : kInf;
  hint.step_clear[1].lower[2] = r;
  hint.step_clear[1].upper[2] = below_floor;
  for (LaneBox* box : {&hint.interior, &hint.step_clear[0], &hint.step_clear[1]}) {
    box->lower[3] = -kInf;
    box->upper[3] = kInf;
  }
  hint.clear_depth = p.level ? std::numeric_limits<double>::infinity()
                             : sloping_clear_depth(p, hint.floors, hint.reach_m);
}

SeabedPoint hint_point(SeabedHint& hint, float x, float y) {
  // A walk repeated for the point it ended at stays put, and the remembered
  // point was computed on the current patch, so the same bits have the same
  // answer.
  if (hint.has_point && same_bits(x, hint.x) && same_bits(y, hint.y)) return hint.point;
  hint.point = seabed_point(hint.patch, x, y);
  hint.has_point = true;
  hint.x = x;
  hint.y = y;
  return hint.point;
}

}  // namespace velm
