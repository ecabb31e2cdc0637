#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "config/simulation_config.h"
#include "core/float_lanes.h"
#include "core/ndarray.h"
#include "core/vec3.h"
#include "reflect/bottom_model.h"

namespace velm {

// Seabed depth (m, positive down) on an (nx, ny) grid, row-major with y
// fastest: node (i, j) is depth(i, j) at (x_bty_m[i], y_bty_m[j]). Carries the
// bottom model and the water density (g/cm^3). Built once per run and shared
// read-only; node coordinates are expected strictly increasing (unchecked).
struct BathymetrySurface {
  std::vector<float> x_bty_m;
  std::vector<float> y_bty_m;
  BottomModel bottom;
  NdArray<float, 2> depth;
  float water_density_g_cm3 = 1.0f;
};

// Per-ray search hint: the cell spanning nodes ix..ix+1, iy..iy+1. After any
// lookup each index lies in 0 ..= n - 2 of its axis (0 on an axis of fewer
// than two nodes).
struct BathymetryCell {
  std::uint64_t ix = 0;
  std::uint64_t iy = 0;

  bool operator==(const BathymetryCell&) const = default;
};

// The bilinear patch of one seabed cell with everything its lookups share:
// the node lines, the cell widths (m), the corner depths (m) and the depth
// slope along each cell edge. On a level patch (every edge slope zero) the
// normal is the same at every point, so it is kept too.
struct SeabedPatch {
  BathymetryCell cell;
  float x0 = 0.0f, y0 = 0.0f;  // node lines i and j
  float x1 = 0.0f, y1 = 0.0f;  // node lines i + 1 and j + 1
  float dx = 0.0f, dy = 0.0f;
  // Per axis: every coordinate in [x0, x1] (or [y0, y1]) walks to this
  // cell's index from it (its lines lie strictly inside the end lines, or it
  // is the end cell on that side).
  bool keeps_x = false, keeps_y = false;
  // No depth seabed_point gives on this patch lies below this (m), NaN
  // depths aside; -infinity when a corner is not finite.
  float depth_floor = 0.0f;
  // Depths at (i, j), (i, j+1), (i+1, j), (i+1, j+1).
  float d00 = 0.0f, d01 = 0.0f, d10 = 0.0f, d11 = 0.0f;
  float slope_x0 = 0.0f, slope_x1 = 0.0f;  // dD/dx along the edges j and j + 1
  float slope_y0 = 0.0f, slope_y1 = 0.0f;  // dD/dy along the edges i and i + 1
  bool level = false;
  std::array<float, 3> level_normal{};
  // For x0 <= x <= x1, no depth seabed_point gives at (x, y) lies above
  // floor_base + floor_slope (x - x0), NaN depths aside; -infinity base when
  // a corner or the width is not finite and positive.
  double floor_base = 0.0, floor_slope = 0.0;
  // No n_z seabed_point gives on this patch lies below this (> 0), or 0.
  double normal_z_floor = 0.0;
};

// Seabed depth (m, positive down) and unit normal (into the seabed) at one
// horizontal point.
struct SeabedPoint {
  float depth = 0.0f;
  std::array<float, 3> normal{};
};

// Per-ray seabed lookup state: the cell hint, the patch of the cell last
// looked up and the last point asked for with its answer. A ray asks about
// the same point twice in a row (where one step ends and the next begins)
// and stays in one cell for many steps, so both are usually reused.
//
// With the patch come boxes that let the per-step code decide from the
// point alone that nothing of the patch is reached (set_patch_boxes). They
// describe `patch` and `reach_m`, which the ray sets before its first
// lookup and keeps.
struct SeabedHint {
  BathymetryCell cell;
  bool has_patch = false;
  SeabedPatch patch;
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

std::ostream& operator<<(std::ostream& os, const BathymetryCell& cell);

// Builds the surface from a validated record; a missing water density reads
// 1.0. Stops the run (FatalError) when z_bty_m does not fill the (nx, ny)
// grid. Axes with fewer than two nodes build, and the first depth, normal or
// node-line lookup on them is a fatal index-out-of-range stop.
BathymetrySurface build_bathymetry_surface(const Bathymetry& bathymetry);

// Cell of (x, y) (m) by bisection, x axis then y: the largest node index at
// or below the coordinate, 0 below the grid, n - 2 at or beyond its end. A NaN
// coordinate (or node) is a fatal stop. Used once per ray, at launch.
BathymetryCell locate_bty_cell(const BathymetrySurface& surface, float x, float y);

// Walks the hint to the cell of (x, y) (m); usually zero or one move per
// axis. A NaN coordinate leaves that axis of the hint alone.
void update_bty_cell(const BathymetrySurface& surface, float x, float y, BathymetryCell& cell);

// The patch of `cell`. An axis of fewer than two nodes is a fatal
// index-out-of-range stop naming the axis, x checked first.
SeabedPatch seabed_patch(const BathymetrySurface& surface, const BathymetryCell& cell);

// A double at or below every depth seabed_point gives on `patch` at x and
// any y (NaN depths aside): the patch's floor along x inside its span,
// -infinity outside it or for a NaN x. No division, for per-step guards.
inline double seabed_floor_at(const SeabedPatch& patch, float x) {
  if (!(patch.x0 <= x && x <= patch.x1)) return -std::numeric_limits<double>::infinity();
  return patch.floor_base +
         patch.floor_slope * (static_cast<double>(x) - static_cast<double>(patch.x0));
}

// Depth and normal at (x, y) on `patch`, exactly as depth_at and normal_at
// give them for the patch's cell.
SeabedPoint seabed_point(const SeabedPatch& patch, float x, float y);

// The twist d^2D/dxdy (1/m) of the patch's bilinear depth at (x, y), its
// only second derivative: the change across the patch of the slope along x.
// Outside the patch's span the depth is continued from its edge, varying
// linearly along one axis at most, so there it is 0.
inline float seabed_twist(const SeabedPatch& patch, float x, float y) {
  if (!(patch.x0 <= x && x <= patch.x1 && patch.y0 <= y && y <= patch.y1)) return 0.0f;
  return (patch.slope_x1 - patch.slope_x0) / patch.dy;
}

// Walks hint.cell to (x, y) as update_bty_cell does. A point inside the
// span of the hint's patch, when that patch is of the hint's cell and keeps
// its span on both axes, leaves the cell where it is without a walk: there
// the walk would not move it.
inline void update_bty_cell(const BathymetrySurface& surface, float x, float y,
                            SeabedHint& hint) {
  const SeabedPatch& p = hint.patch;
  if (hint.has_patch && p.cell == hint.cell && p.keeps_x && p.keeps_y && p.x0 <= x &&
      x <= p.x1 && p.y0 <= y && y <= p.y1) {
    return;
  }
  update_bty_cell(surface, x, y, hint.cell);
}

// Sets hint.interior, hint.step_clear and hint.clear_depth for hint.patch
// and hint.reach_m.
void set_patch_boxes(SeabedHint& hint);

// The patch of hint.cell (not moved), rebuilt only when the cell changed,
// with seabed_patch's fatal stops; a rebuild forgets the remembered point
// and sets the patch's boxes.
inline const SeabedPatch& hint_patch(const BathymetrySurface& surface, SeabedHint& hint) {
  if (!(hint.has_patch && hint.patch.cell == hint.cell)) {
    hint.patch = seabed_patch(surface, hint.cell);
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
  const FloatLanes p = {position[0], position[1], position[2], 0.0f};
  return all_lanes(within(p, hint.interior.lower, hint.interior.upper)) &&
         hint_boxes_current(hint) &&
         (hint.patch.level ||
          static_cast<double>(position[2]) < seabed_floor_at(hint.patch, position[0]));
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

// Bilinear seabed depth (m) at (x, y) in `cell`, which the caller has updated
// to the point. Outside the grid the depth of the nearest edge continues
// unchanged. A NaN coordinate gives NaN.
float depth_at(const BathymetrySurface& surface, float x, float y, const BathymetryCell& cell);

// Unit normal (n_x, n_y, n_z) of the bilinear seabed patch at (x, y) in
// `cell`, pointing into the seabed (n_z > 0, z being depth); (0, 0, 1) on a
// flat bottom. Outside the grid, where the depth of the nearest edge is
// held, the normal has no slope along the axis on which the point is
// outside (the outermost cell's slope along the other axis, at the clamped
// position).
std::array<float, 3> normal_at(const BathymetrySurface& surface, float x, float y,
                               const BathymetryCell& cell);

}  // namespace velm
