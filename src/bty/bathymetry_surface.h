#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "config/simulation_config.h"
#include "core/ndarray.h"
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
  // Depths at (i, j), (i, j+1), (i+1, j), (i+1, j+1).
  float d00 = 0.0f, d01 = 0.0f, d10 = 0.0f, d11 = 0.0f;
  float slope_x0 = 0.0f, slope_x1 = 0.0f;  // dD/dx along the edges j and j + 1
  float slope_y0 = 0.0f, slope_y1 = 0.0f;  // dD/dy along the edges i and i + 1
  bool level = false;
  std::array<float, 3> level_normal{};
};

// Seabed depth (m, positive down) and unit normal (into the seabed) at one
// horizontal point.
struct SeabedPoint {
  float depth = 0.0f;
  std::array<float, 3> normal{};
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
