#include "rays/seabed_hint.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/constants.h"
#include "core/same_bits.h"
#include "core/step_reach.h"

namespace velm {
namespace {

// The depth below seabed_floor_at(p, x) from which no step of at most
// max(reach_m, 0) along a tangent bounded by kTangentBound meets the
// seabed's tangent plane; +infinity where the patch has no floors.
// Proof: docs/exact-shortcuts.md#sloping-clear-depth.
double sloping_clear_depth(const SeabedPatch& p, float reach_m) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (!(std::isfinite(p.floor_base) && p.normal_z_floor > 0.0)) return kInf;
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
  const double w = reach * den_max / p.normal_z_floor * (1.0 + kClearDepthMargin);
  return std::isnan(w) ? kInf : std::max(w, kMinClearDepth_m);
}

}  // namespace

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
  // floor: z < depth_floor, the next float down from it on.
  const float below_floor = p.level ? std::nextafter(p.depth_floor, -kInf) : kInf;
  hint.interior.lower[2] = std::numeric_limits<float>::denorm_min();
  hint.interior.upper[2] = below_floor;
  hint.step_clear[0].lower[2] = -kInf;
  hint.step_clear[0].upper[2] = p.level ? face_below(p.depth_floor, r) : kInf;
  hint.step_clear[1].lower[2] = r;
  hint.step_clear[1].upper[2] = below_floor;
  for (LaneBox* box : {&hint.interior, &hint.step_clear[0], &hint.step_clear[1]}) {
    box->lower[3] = -kInf;
    box->upper[3] = kInf;
  }
  hint.clear_depth =
      p.level ? std::numeric_limits<double>::infinity() : sloping_clear_depth(p, hint.reach_m);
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
