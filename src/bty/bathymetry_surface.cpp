#include "bty/bathymetry_surface.h"

#include <cmath>
#include <string>
#include <utility>

#include "core/axis_search.h"
#include "core/fatal_error.h"
#include "core/float_helpers.h"
#include "core/number_format.h"

namespace velm {
namespace {

[[noreturn]] void fatal_unordered(const char* name, float v) {
  fatal(std::string("NaN met in the bathymetry cell search on ") + name + " at " +
        format_float32(v));
}

std::uint64_t locate_on_axis(const std::vector<float>& g, float v, const char* name) {
  return locate_axis_cell(g, v, [&](std::uint64_t) { fatal_unordered(name, v); });
}

// A hint from another surface is pulled back onto the list before walking.
void walk_on_axis(const std::vector<float>& g, float v, std::uint64_t& i) {
  walk_axis_cell(g, v, i, [&](std::uint64_t) { i = g.size() - 2; });
}

// Unit normal from the clamped fractional position; gradient of z - D(x, y),
// normalised, so it points down into the seabed. Along a held axis (the
// point beyond the patch on it) the depth is constant: no slope term.
std::array<float, 3> patch_normal(const SeabedPatch& p, float tx, float ty, bool held_x,
                                  bool held_y) {
  const float gx = held_x ? 0.0f : p.slope_x1 * ty + (1.0f - ty) * p.slope_x0;
  const float gy = held_y ? 0.0f : p.slope_y1 * tx + (1.0f - tx) * p.slope_y0;
  const float s = std::sqrt((gx * gx + gy * gy) + 1.0f);
  return {-gx / s, -gy / s, 1.0f / s};
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const BathymetryCell& cell) {
  return os << "BathymetryCell{ix=" << cell.ix << ", iy=" << cell.iy << "}";
}

BathymetrySurface build_bathymetry_surface(const Bathymetry& bathymetry) {
  const std::uint64_t nx = bathymetry.x_bty_m.size();
  const std::uint64_t ny = bathymetry.y_bty_m.size();
  const std::uint64_t len = bathymetry.z_bty_m.size();
  const NdArray<float, 2>::Shape shape{nx, ny};
  if (auto error = shape_error(shape, len)) {
    fatal("z_bty_m does not match grid dimensions: nx = " + std::to_string(nx) +
          ", ny = " + std::to_string(ny) + ", bty_len = " + std::to_string(len) + ": " + *error);
  }
  BathymetrySurface surface;
  surface.depth = NdArray<float, 2>(shape, std::vector<float>(bathymetry.z_bty_m));
  surface.bottom = resolve_bottom_model(bathymetry.bottom_model);
  surface.x_bty_m = bathymetry.x_bty_m;
  surface.y_bty_m = bathymetry.y_bty_m;
  surface.water_density_g_cm3 = bathymetry.water_density_g_cm3.value_or(1.0f);
  return surface;
}

BathymetryCell locate_bty_cell(const BathymetrySurface& surface, float x, float y) {
  BathymetryCell cell;
  cell.ix = locate_on_axis(surface.x_bty_m, x, "x_bty_m");
  cell.iy = locate_on_axis(surface.y_bty_m, y, "y_bty_m");
  return cell;
}

void update_bty_cell(const BathymetrySurface& surface, float x, float y, BathymetryCell& cell) {
  walk_on_axis(surface.x_bty_m, x, cell.ix);
  walk_on_axis(surface.y_bty_m, y, cell.iy);
}

SeabedPatch seabed_patch(const BathymetrySurface& surface, const BathymetryCell& cell) {
  const std::uint64_t i = cell.ix;
  const std::uint64_t j = cell.iy;
  SeabedPatch p;
  p.cell = cell;
  p.x0 = checked_node(surface.x_bty_m, i, "x_bty_m");
  p.x1 = checked_node(surface.x_bty_m, i + 1, "x_bty_m");
  p.y0 = checked_node(surface.y_bty_m, j, "y_bty_m");
  p.y1 = checked_node(surface.y_bty_m, j + 1, "y_bty_m");
  p.dx = p.x1 - p.x0;
  p.dy = p.y1 - p.y0;
  p.keeps_x = cell_keeps_span(surface.x_bty_m, i);
  p.keeps_y = cell_keeps_span(surface.y_bty_m, j);
  // The depth grid has the shape of the two axes, so the checks above cover it.
  p.d00 = surface.depth(i, j);
  p.d01 = surface.depth(i, j + 1);
  p.d10 = surface.depth(i + 1, j);
  p.d11 = surface.depth(i + 1, j + 1);
  p.slope_x0 = (p.d10 - p.d00) / p.dx;
  p.slope_x1 = (p.d11 - p.d01) / p.dx;
  p.slope_y0 = (p.d01 - p.d00) / p.dy;
  p.slope_y1 = (p.d11 - p.d10) / p.dy;
  // With four zero slopes every term of the normal is a zero whose sign
  // comes from the slopes alone, for any clamped position: one normal serves
  // the whole patch (a NaN position still takes the general path).
  p.level = p.slope_x0 == 0.0f && p.slope_x1 == 0.0f && p.slope_y0 == 0.0f && p.slope_y1 == 0.0f;
  if (p.level) p.level_normal = patch_normal(p, 0.0f, 0.0f, false, false);
  return p;
}

SeabedPoint seabed_point(const SeabedPatch& p, float x, float y) {
  // Clamped fractional position: outside the grid the edge continues.
  const float tx = clamp_unit((x - p.x0) / p.dx);
  const float ty = clamp_unit((y - p.y0) / p.dy);
  // Bilinear weights of the four corners.
  const float w00 = (1.0f - ty) * (1.0f - tx);
  const float w01 = (1.0f - tx) * ty;
  const float w10 = (1.0f - ty) * tx;
  const float w11 = ty * tx;
  SeabedPoint s;
  s.depth = ((w00 * p.d00 + w01 * p.d01) + w10 * p.d10) + w11 * p.d11;
  const bool ordered = !std::isnan(tx) && !std::isnan(ty);
  if (p.level && ordered) {
    s.normal = p.level_normal;
  } else {
    // Beyond the patch's span the edge's depth profile is held, so the depth
    // no longer varies along an axis on which the point lies outside, and
    // the normal must say so: a ray reflected off the edge cell's slope there
    // is sent into a seabed that is level beneath it, and stays under it.
    // A NaN coordinate holds no axis, so its NaN reaches the normal.
    s.normal = patch_normal(p, tx, ty, ordered && (x < p.x0 || x > p.x1),
                            ordered && (y < p.y0 || y > p.y1));
  }
  return s;
}

float depth_at(const BathymetrySurface& surface, float x, float y, const BathymetryCell& cell) {
  return seabed_point(seabed_patch(surface, cell), x, y).depth;
}

std::array<float, 3> normal_at(const BathymetrySurface& surface, float x, float y,
                               const BathymetryCell& cell) {
  return seabed_point(seabed_patch(surface, cell), x, y).normal;
}

}  // namespace velm
