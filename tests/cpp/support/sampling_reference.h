#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "ssp/sampling.h"
#include "ssp/sound_speed_field.h"

// The sound-speed fields and the per-grid reference interpolation shared by
// the tests of the plain sampler and of a ray's cached one.
namespace velm::test_support {

using Values = std::array<float, kNodeValueCount>;

inline Values as_array(const SoundSpeedSample& s) {
  return {s.c, s.c_x, s.c_y, s.c_z, s.c_xx, s.c_yy, s.c_zz, s.c_xy, s.c_xz, s.c_yz};
}

inline std::array<std::uint32_t, kNodeValueCount> bits(const Values& v) {
  std::array<std::uint32_t, kNodeValueCount> out;
  for (std::size_t q = 0; q < kNodeValueCount; ++q) out[q] = std::bit_cast<std::uint32_t>(v[q]);
  return out;
}

inline std::array<const Grid3*, kNodeValueCount> named_grids(const SoundSpeedField& f) {
  return {&f.c,       &f.dc_dx,   &f.dc_dy,    &f.dc_dz,    &f.d2c_dx2,
          &f.d2c_dy2, &f.d2c_dz2, &f.d2c_dxdy, &f.d2c_dxdz, &f.d2c_dydz};
}

// Uneven axes, the first depth node below the surface, and random speeds so
// that every derivative grid holds distinct values of both signs.
inline SoundSpeed uneven_random_ssp() {
  SoundSpeed ssp{{0, 100, 250, 300, 500}, {-50, 0, 75, 200}, {10, 20, 40, 80, 150, 300}, {}};
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> speed(1450.0f, 1550.0f);
  ssp.c_m_s.resize(5 * 4 * 6);
  for (float& c : ssp.c_m_s) c = speed(rng);
  return ssp;
}

// The trilinear interpolation written out grid by grid: each named grid is
// summed from 0 over the corners (0,0,0), (0,0,1), ..., (1,1,1) with terms
// ((wx_i * wy_j) * wz_k) * F, with t recomputed from the cell.
inline Values per_grid_reference(const SoundSpeedField& f, const Vec3& p, const GridCell& cell) {
  const auto fraction = [](const std::vector<float>& g, float v, std::uint64_t i) {
    const float t = (v - g[i]) / (g[i + 1] - g[i]);
    return t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
  };
  const float tx = fraction(f.x_ssp_m, p[0], cell.ix);
  const float ty = fraction(f.y_ssp_m, p[1], cell.iy);
  const float tz = fraction(f.z_ssp_m, p[2], cell.iz);
  const float wx[2] = {1.0f - tx, tx};
  const float wy[2] = {1.0f - ty, ty};
  const float wz[2] = {1.0f - tz, tz};
  Values out;
  const auto grids = named_grids(f);
  for (std::size_t q = 0; q < kNodeValueCount; ++q) {
    float sum = 0.0f;
    for (std::uint64_t i = 0; i < 2; ++i)
      for (std::uint64_t j = 0; j < 2; ++j)
        for (std::uint64_t k = 0; k < 2; ++k)
          sum += ((wx[i] * wy[j]) * wz[k]) * grids[q]->at(cell.ix + i, cell.iy + j, cell.iz + k);
    out[q] = sum;
  }
  return out;
}

// A field assembled without the build's checks: coordinate lists as given,
// zero derivative grids, and a c grid of `shape`.
inline SoundSpeedField hand_built(std::vector<float> x, std::vector<float> y, std::vector<float> z,
                                  const Grid3::Shape& shape) {
  SoundSpeedField f;
  f.x_ssp_m = std::move(x);
  f.y_ssp_m = std::move(y);
  f.z_ssp_m = std::move(z);
  f.c = Grid3(shape, 1500.0f);
  for (Grid3* g : {&f.dc_dx, &f.dc_dy, &f.dc_dz, &f.d2c_dx2, &f.d2c_dy2, &f.d2c_dz2, &f.d2c_dxdy,
                   &f.d2c_dxdz, &f.d2c_dydz}) {
    *g = Grid3(shape, 0.0f);
  }
  f.nodes = interleave_node_values(f);
  return f;
}

}  // namespace velm::test_support
