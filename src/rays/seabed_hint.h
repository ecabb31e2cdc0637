#pragma once

#include <array>
#include <limits>

#include "bty/bathymetry_surface.h"
#include "core/float_lanes.h"
#include "core/vec3.h"

namespace velm {

// Bounds under the depths and normals of one seabed patch, from which the
// per-step shortcuts decide that a sample or a step is clear of the seabed
// without its depth there.
struct SeabedFloors {
  // No depth seabed_point gives on the patch lies below this (m), NaN
  // depths aside; -infinity when a corner is not finite.
  float depth = 0.0f;
  // For x0 <= x <= x1, no depth seabed_point gives at (x, y) lies above
  // base + slope (x - x0), NaN depths aside; -infinity base when a corner or
  // the width is not finite and positive.
  double base = 0.0, slope = 0.0;
  // No n_z seabed_point gives on the patch lies below this (> 0), or 0.
  double normal_z = 0.0;
};

// The floors of `patch`. Proofs: docs/exact-shortcuts.md#depth-floor and
// #patch-floors.
SeabedFloors seabed_floors(const SeabedPatch& patch);

// A double at or below every depth seabed_point gives on `patch` at x and
// any y (NaN depths aside): the floor along x of its `floors` inside its
// span, -infinity outside it or for a NaN x. No division, for per-step
// guards.
inline double seabed_floor_at(const SeabedPatch& patch, const SeabedFloors& floors, float x) {
  if (!(patch.x0 <= x && x <= patch.x1)) return -std::numeric_limits<double>::infinity();
  return floors.base + floors.slope * (static_cast<double>(x) - static_cast<double>(patch.x0));
}

// Per-ray seabed lookup state: the cell hint, the patch of the cell last
// looked up and the last point asked for with its answer. A ray asks about
// the same point twice in a row (where one step ends and the next begins)
// and stays in one cell for many steps, so both are usually reused. The
// surface stays a read-only value: the hint is the ray's, held by its cursor.
//
// With the patch come boxes that let the per-step code decide from the
// point alone that nothing of the patch is reached (set_patch_boxes). They
// describe `patch` and `reach_m`, which the ray sets before its first
// lookup and keeps.
struct SeabedHint {
  BathymetryCell cell;
  bool has_patch = false;
  SeabedPatch patch;
  SeabedFloors floors;  // of `patch`
  bool has_point = false;
  float x = 0.0f, y = 0.0f;
  SeabedPoint point;
  // The longest step (m) the ray asks step_length to limit.
  float reach_m = 0.0f;
  // Points strictly between the surface and the patch's depth floor (level
  // patches; below the surface only on sloping ones) inside the span of a
  // patch that keeps its span: a sample there reaches no boundary and its
  // walk stays in the cell. Empty on an axis the patch does not keep.
  LaneBox interior;
  // For a step along a tangent going down (index 0: t_z >= 0) or up
  // (index 1): points at least r = step_reach_radius(reach_m) from the
  // patch's node lines, r below the surface when rising, and on a level
  // patch r above its depth floor when going down, above the floor when
  // rising (+infinity on a sloping patch, where clear_depth decides).
  std::array<LaneBox, 2> step_clear;
  // On a sloping patch with floors: a depth below seabed_floor_at of at
  // least this (m) keeps a step of at most reach_m off the seabed plane
  // (+infinity where no such bound is known, and on level patches).
  double clear_depth = 0.0;
};

// Walks hint.cell to (x, y) as update_bty_cell does. A point inside the
// span of the hint's patch, when that patch is of the hint's cell and keeps
// its span on both axes, leaves the cell where it is without a walk: there
// the walk would not move it.
inline void update_bty_cell(const BathymetrySurface& surface, float x, float y, SeabedHint& hint) {
  const SeabedPatch& p = hint.patch;
  if (hint.has_patch && p.cell == hint.cell && p.keeps_x && p.keeps_y && p.x0 <= x && x <= p.x1 &&
      p.y0 <= y && y <= p.y1) {
    return;
  }
  update_bty_cell(surface, x, y, hint.cell);
}

// Sets hint.interior, hint.step_clear and hint.clear_depth for hint.patch,
// hint.floors and hint.reach_m.
void set_patch_boxes(SeabedHint& hint);

// The patch of hint.cell (not moved), rebuilt only when the cell changed,
// with seabed_patch's fatal stops; a rebuild forgets the remembered point
// and sets the patch's floors and boxes.
inline const SeabedPatch& hint_patch(const BathymetrySurface& surface, SeabedHint& hint) {
  if (!(hint.has_patch && hint.patch.cell == hint.cell)) {
    hint.patch = seabed_patch(surface, hint.cell);
    hint.floors = seabed_floors(hint.patch);
    hint.has_patch = true;
    hint.has_point = false;
    set_patch_boxes(hint);
  }
  return hint.patch;
}

// Whether the hint's boxes describe the patch of its cell.
inline bool hint_boxes_current(const SeabedHint& hint) {
  return hint.has_patch && hint.patch.cell == hint.cell;
}

// Whether a sample at `position` provably meets neither the surface nor the
// seabed and its walk leaves the hint where it is: the hint's patch is that
// of its cell, the sample lies in its interior box, and on a sloping patch
// above its floor along x (seabed_floor_at; a NaN fails).
inline bool in_open_water(const SeabedHint& hint, const Vec3& position) {
  return all_lanes(within(lanes_of(position), hint.interior.lower, hint.interior.upper)) &&
         hint_boxes_current(hint) &&
         (hint.patch.level ||
          static_cast<double>(position[2]) < seabed_floor_at(hint.patch, hint.floors, position[0]));
}

// update_bty_cell, then hint_patch.
inline const SeabedPatch& seabed_patch_under(const BathymetrySurface& surface, float x, float y,
                                             SeabedHint& hint) {
  update_bty_cell(surface, x, y, hint);
  return hint_patch(surface, hint);
}

// Depth and normal at (x, y) on the hint's patch, which hint_patch has made
// that of the hint's cell after a walk to (x, y): a repeated point (same
// bits) is answered from the hint, any other is computed and remembered.
SeabedPoint hint_point(SeabedHint& hint, float x, float y);

// Walks hint.cell to (x, y) as update_bty_cell does, then the depth and normal
// there, bit for bit those of depth_at and normal_at, rebuilding the cached
// patch only when the cell changed and answering a repeated point (same bits,
// same cell) from the hint.
inline SeabedPoint seabed_under(const BathymetrySurface& surface, float x, float y,
                                SeabedHint& hint) {
  seabed_patch_under(surface, x, y, hint);
  return hint_point(hint, x, y);
}

}  // namespace velm
