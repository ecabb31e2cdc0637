#pragma once

#include <cstdint>
#include <vector>

#include "config/simulation_config.h"
#include "core/ndarray.h"

namespace velm {

using Grid3 = NdArray<float, 3>;

enum class Axis { x, y, z };

// Sound speed (m/s) on an (nx, ny, nz) grid with its nine precomputed
// derivative grids, row-major with z fastest. Built once per run and then
// shared read-only by every worker; sampling interpolates these grids and
// never differentiates at run time.
struct SoundSpeedField {
  std::vector<float> x_ssp_m;
  std::vector<float> y_ssp_m;
  std::vector<float> z_ssp_m;  // depth, positive down
  Grid3 c;
  Grid3 dc_dx;
  Grid3 dc_dy;
  Grid3 dc_dz;
  Grid3 d2c_dx2;
  Grid3 d2c_dy2;
  Grid3 d2c_dz2;
  Grid3 d2c_dxdy;
  Grid3 d2c_dxdz;
  Grid3 d2c_dydz;
};

// Builds the field from a validated configuration record. Stops the run
// (FatalError) when c_m_s does not fill the grid or an axis has fewer than two
// nodes; coordinates are expected strictly increasing but not checked.
SoundSpeedField build_sound_speed_field(const SoundSpeed& ssp);

// Derivative of `grid` along `axis` with signed spacing `h`: forward at the
// first node, central (over h + h) inside, backward at the last. Stops the run
// when the axis has fewer than two nodes.
Grid3 finite_difference(const Grid3& grid, Axis axis, float h);

}  // namespace velm
