#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "config/simulation_config.h"
#include "core/ndarray.h"

namespace velm {

using Grid3 = NdArray<float, 3>;

enum class Axis { x, y, z };

// Number of values kept per node: c and its nine derivatives.
inline constexpr std::size_t kNodeValueCount = 10;

// The ten values of one node in the order c, dc_dx, dc_dy, dc_dz, d2c_dx2,
// d2c_dy2, d2c_dz2, d2c_dxdy, d2c_dxdz, d2c_dydz (the order of
// SoundSpeedSample), so that one trilinear sample reads each corner's ten
// values from one contiguous run of memory instead of from ten grids.
using NodeValues = std::array<float, kNodeValueCount>;

// Sound speed (m/s) on an (nx, ny, nz) grid with its nine precomputed
// derivative grids, row-major with z fastest. Built once per run and then
// shared read-only by every worker; sampling interpolates these grids and
// never differentiates at run time.
struct SoundSpeedField {
  std::vector<float> x_ssp_m;
  std::vector<float> y_ssp_m;
  std::vector<float> z_ssp_m;  // depth, positive down
  Grid3 c;                     // m/s
  Grid3 dc_dx;                 // 1/s
  Grid3 dc_dy;
  Grid3 dc_dz;
  Grid3 d2c_dx2;  // 1/(m s)
  Grid3 d2c_dy2;
  Grid3 d2c_dz2;
  Grid3 d2c_dxdy;
  Grid3 d2c_dxdz;
  Grid3 d2c_dydz;
  // The same ten grids packed node by node (see NodeValues); read by
  // sample_at. Filled by build_sound_speed_field; a field assembled by hand
  // must set it with interleave_node_values before sample_at is called.
  NdArray<NodeValues, 3> nodes;
};

// Builds the field from a validated configuration record. Stops the run
// (FatalError) when c_m_s does not fill the grid ("c_m_s does not match grid
// dimensions: ..."), then when an axis has fewer than two nodes, checked in
// the order x, y, z. Coordinates are expected strictly increasing but not
// checked; a uniform axis (every spacing its first to within 0.1 %) is
// differenced with its first spacing, an uneven one with the distances
// between the nodes each difference spans.
SoundSpeedField build_sound_speed_field(const SoundSpeed& ssp);

// Derivative of `grid` along `axis` with signed spacing `h` (m): forward at
// the first node, central (over h + h) inside, backward at the last; with two
// nodes both get the forward difference. Stops the run when the axis has
// fewer than two nodes ("Need nx >= 2 for finite differences along x").
Grid3 finite_difference(const Grid3& grid, Axis axis, float h);

// The same differences, node m's divided by divisors[m] (m): the spacing to
// the neighbour at the ends, the span of its two neighbours inside. Also a
// fatal stop when there is not one divisor per node.
Grid3 finite_difference(const Grid3& grid, Axis axis, const std::vector<float>& divisors);

// The ten grids of `field` packed node by node, in NodeValues order. Stops
// the run when a derivative grid's shape differs from that of c.
NdArray<NodeValues, 3> interleave_node_values(const SoundSpeedField& field);

}  // namespace velm
