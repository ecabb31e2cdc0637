#include "bty/bathymetry_surface.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/axis_search.h"
#include "core/fatal_error.h"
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

// Clamp to [0, 1] that lets a NaN through, so a NaN position gives a NaN depth.
float clamp_unit(float t) {
  if (t < 0.0f) return 0.0f;
  if (t > 1.0f) return 1.0f;
  return t;
}

// Corner depths and clamped fractional position of (x, y) in its cell.
struct Patch {
  float d00, d01, d10, d11;  // depth at (i, j), (i, j+1), (i+1, j), (i+1, j+1)
  float tx, ty;
  float dx, dy;  // cell widths (m)
};

Patch patch_at(const BathymetrySurface& s, float x, float y, const BathymetryCell& cell) {
  const std::uint64_t i = cell.ix;
  const std::uint64_t j = cell.iy;
  const float x0 = checked_node(s.x_bty_m, i, "x_bty_m");
  const float x1 = checked_node(s.x_bty_m, i + 1, "x_bty_m");
  const float y0 = checked_node(s.y_bty_m, j, "y_bty_m");
  const float y1 = checked_node(s.y_bty_m, j + 1, "y_bty_m");
  Patch p;
  p.dx = x1 - x0;
  p.dy = y1 - y0;
  p.tx = clamp_unit((x - x0) / p.dx);
  p.ty = clamp_unit((y - y0) / p.dy);
  // The depth grid has the shape of the two axes, so the checks above cover it.
  p.d00 = s.depth(i, j);
  p.d01 = s.depth(i, j + 1);
  p.d10 = s.depth(i + 1, j);
  p.d11 = s.depth(i + 1, j + 1);
  return p;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const BottomModel& model) {
  return os << "BottomModel{kind=" << static_cast<std::uint32_t>(model.kind) << ", f1=" << model.f1
            << ", f2=" << model.f2 << ", f3=" << model.f3 << ", f4=" << model.f4
            << ", f5=" << model.f5 << "}";
}

std::ostream& operator<<(std::ostream& os, const BathymetryCell& cell) {
  return os << "BathymetryCell{ix=" << cell.ix << ", iy=" << cell.iy << "}";
}

BottomModel resolve_bottom_model(const BottomBoundaryModel& model) {
  return std::visit(
      [](const auto& m) -> BottomModel {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, RigidBottom>) {
          return BottomModel{BottomKind::Rigid};
        } else if constexpr (std::is_same_v<M, AcousticBottom>) {
          return BottomModel{BottomKind::Acoustic, m.compressional_speed_m_s, m.density_g_cm3,
                             m.compressional_attenuation_db_per_wavelength.value_or(0.0f)};
        } else {
          return BottomModel{BottomKind::Elastic,
                             m.compressional_speed_m_s,
                             m.shear_speed_m_s,
                             m.density_g_cm3,
                             m.compressional_attenuation_db_per_wavelength.value_or(0.0f),
                             m.shear_attenuation_db_per_wavelength.value_or(0.0f)};
        }
      },
      model);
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

float depth_at(const BathymetrySurface& surface, float x, float y, const BathymetryCell& cell) {
  const Patch p = patch_at(surface, x, y, cell);
  // Bilinear weights of the four corners.
  const float w00 = (1.0f - p.ty) * (1.0f - p.tx);
  const float w01 = (1.0f - p.tx) * p.ty;
  const float w10 = (1.0f - p.ty) * p.tx;
  const float w11 = p.ty * p.tx;
  return ((w00 * p.d00 + w01 * p.d01) + w10 * p.d10) + w11 * p.d11;
}

std::array<float, 3> normal_at(const BathymetrySurface& surface, float x, float y,
                               const BathymetryCell& cell) {
  const Patch p = patch_at(surface, x, y, cell);
  // Slopes dD/dx, dD/dy of the bilinear patch at the clamped position.
  const float gx = ((p.d11 - p.d01) / p.dx) * p.ty + (1.0f - p.ty) * ((p.d10 - p.d00) / p.dx);
  const float gy = ((p.d11 - p.d10) / p.dy) * p.tx + (1.0f - p.tx) * ((p.d01 - p.d00) / p.dy);
  // Gradient of z - D(x, y), normalised: it points down into the seabed.
  const float s = std::sqrt((gx * gx + gy * gy) + 1.0f);
  return {-gx / s, -gy / s, 1.0f / s};
}

}  // namespace velm
