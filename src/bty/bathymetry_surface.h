#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "config/simulation_config.h"
#include "core/ndarray.h"

namespace velm {

enum class BottomKind : std::uint32_t { Rigid = 0, Acoustic = 1, Elastic = 2 };

// Seabed reflection model resolved for the field code; attenuations left out
// of the configuration are 0. Slot meaning by kind (unused slots are unread):
//   Acoustic: f1 compressional speed (m/s), f2 density (g/cm^3),
//             f3 compressional attenuation (dB/wavelength);
//   Elastic:  f1 compressional speed, f2 shear speed (m/s), f3 density,
//             f4 compressional and f5 shear attenuation (dB/wavelength).
struct BottomModel {
  BottomKind kind = BottomKind::Rigid;
  float f1 = 0.0f, f2 = 0.0f, f3 = 0.0f, f4 = 0.0f, f5 = 0.0f;
};

// Seabed depth (m, positive down) on an (nx, ny) grid, row-major with y
// fastest, with the bottom model and the water density (g/cm^3). Built once
// per run and shared read-only.
struct BathymetrySurface {
  std::vector<float> x_bty_m;
  std::vector<float> y_bty_m;
  BottomModel bottom;
  NdArray<float, 2> depth;
  float water_density_g_cm3 = 1.0f;
};

// Per-ray search hint: the cell spanning nodes ix..ix+1, iy..iy+1.
struct BathymetryCell {
  std::uint64_t ix = 0;
  std::uint64_t iy = 0;
};

std::ostream& operator<<(std::ostream& os, const BottomModel& model);

// Stops the run when z_bty_m does not fill the (nx, ny) grid. Axes with fewer
// than two nodes build, and every later lookup on them is a fatal stop.
BathymetrySurface build_bathymetry_surface(const Bathymetry& bathymetry);

// Cell of (x, y) by bisection; a NaN coordinate is a fatal stop.
BathymetryCell locate_bty_cell(const BathymetrySurface& surface, float x, float y);

// Walks the hint to the cell of (x, y); a NaN coordinate leaves it alone.
void update_bty_cell(const BathymetrySurface& surface, float x, float y, BathymetryCell& cell);

// Bilinear seabed depth at (x, y) in `cell` (constant continuation outside).
float depth_at(const BathymetrySurface& surface, float x, float y, const BathymetryCell& cell);

// Unit normal of the bilinear seabed patch at (x, y), pointing into the
// seabed (n_z > 0); (0, 0, 1) on a flat bottom.
std::array<float, 3> normal_at(const BathymetrySurface& surface, float x, float y,
                               const BathymetryCell& cell);

}  // namespace velm
