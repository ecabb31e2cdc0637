#include "ssp/sound_speed_field.h"

#include <string>
#include <utility>

#include "core/allocation.h"
#include "core/fatal_error.h"

namespace velm {
namespace {

std::size_t axis_index(Axis axis) {
  switch (axis) {
    case Axis::x:
      return 0;
    case Axis::y:
      return 1;
    case Axis::z:
      return 2;
  }
  return 0;
}

const char* axis_name(Axis axis) {
  switch (axis) {
    case Axis::x:
      return "x";
    case Axis::y:
      return "y";
    case Axis::z:
      return "z";
  }
  return "?";
}

// Signed spacing of the first two nodes; the grid is differenced as if
// uniform with this spacing. Axes too short to have one are rejected later by
// finite_difference, so the value returned for them is never used.
float first_spacing(const std::vector<float>& coords) {
  return coords.size() >= 2 ? coords[1] - coords[0] : 0.0f;
}

}  // namespace

Grid3 finite_difference(const Grid3& grid, Axis axis, float h) {
  const std::size_t a = axis_index(axis);
  const std::uint64_t n = grid.extent(a);
  if (n < 2) {
    const std::string name = axis_name(axis);
    fatal("Need n" + name + " >= 2 for finite differences along " + name);
  }

  // A row-major grid seen as (outer, n, inner): every line parallel to the
  // axis is `inner` apart in memory. The loops run over whole planes at
  // fixed m so that the x and y differences stream contiguous memory.
  std::uint64_t outer = 1;
  for (std::size_t b = 0; b < a; ++b) outer *= grid.extent(b);
  std::uint64_t inner = 1;
  for (std::size_t b = a + 1; b < 3; ++b) inner *= grid.extent(b);

  Grid3 result(grid.shape(), 0.0f);
  const float* src = grid.data();
  float* dst = result.data();
  // The central difference divides by h + h, rounded once, rather than by
  // 2 * h or a reciprocal, so that every node is one subtraction and one
  // division.
  const float two_h = h + h;
  for (std::uint64_t o = 0; o < outer; ++o) {
    const float* line = src + o * n * inner;
    float* out = dst + o * n * inner;
    for (std::uint64_t k = 0; k < inner; ++k) {
      out[k] = (line[inner + k] - line[k]) / h;
    }
    for (std::uint64_t m = 1; m + 1 < n; ++m) {
      const float* below = line + (m - 1) * inner;
      const float* above = line + (m + 1) * inner;
      float* here = out + m * inner;
      for (std::uint64_t k = 0; k < inner; ++k) here[k] = (above[k] - below[k]) / two_h;
    }
    const float* last = line + (n - 1) * inner;
    const float* before_last = line + (n - 2) * inner;
    float* out_last = out + (n - 1) * inner;
    for (std::uint64_t k = 0; k < inner; ++k) out_last[k] = (last[k] - before_last[k]) / h;
  }
  return result;
}

NdArray<NodeValues, 3> interleave_node_values(const SoundSpeedField& field) {
  const std::array<std::pair<const Grid3*, const char*>, kNodeValueCount> grids = {{
      {&field.c, "c"},
      {&field.dc_dx, "dc_dx"},
      {&field.dc_dy, "dc_dy"},
      {&field.dc_dz, "dc_dz"},
      {&field.d2c_dx2, "d2c_dx2"},
      {&field.d2c_dy2, "d2c_dy2"},
      {&field.d2c_dz2, "d2c_dz2"},
      {&field.d2c_dxdy, "d2c_dxdy"},
      {&field.d2c_dxdz, "d2c_dxdz"},
      {&field.d2c_dydz, "d2c_dydz"},
  }};
  for (const auto& [grid, name] : grids) {
    if (grid->shape() != field.c.shape()) {
      fatal(std::string("interleave_node_values: grid ") + name +
            " does not have the shape of c: " + std::to_string(grid->size()) + " against " +
            std::to_string(field.c.size()) + " values");
    }
  }

  NdArray<NodeValues, 3> nodes(field.c.shape(), NodeValues{});
  std::array<const float*, kNodeValueCount> src;
  for (std::size_t q = 0; q < kNodeValueCount; ++q) src[q] = grids[q].first->data();
  const std::uint64_t count = field.c.size();
  for (std::uint64_t i = 0; i < count; ++i) {
    NodeValues& node = nodes.flat(i);
    for (std::size_t q = 0; q < kNodeValueCount; ++q) node[q] = src[q][i];
  }
  return nodes;
}

namespace {

// The field on a grid that c_m_s fills.
SoundSpeedField build_sound_speed_grids(const SoundSpeed& ssp, const Grid3::Shape& shape) {
  SoundSpeedField field;
  field.c = Grid3(shape, std::vector<float>(ssp.c_m_s));

  const float dx = first_spacing(ssp.x_ssp_m);
  const float dy = first_spacing(ssp.y_ssp_m);
  const float dz = first_spacing(ssp.z_ssp_m);

  // First derivatives; their order also fixes the order in which short axes
  // are reported (x, then y, then z).
  field.dc_dx = finite_difference(field.c, Axis::x, dx);
  field.dc_dy = finite_difference(field.c, Axis::y, dy);
  field.dc_dz = finite_difference(field.c, Axis::z, dz);

  // Pure second derivatives by differencing the first ones again: in the
  // interior this is the wide stencil (c[i+2] - 2 c[i] + c[i-2]) / (4 h^2).
  field.d2c_dx2 = finite_difference(field.dc_dx, Axis::x, dx);
  field.d2c_dy2 = finite_difference(field.dc_dy, Axis::y, dy);
  field.d2c_dz2 = finite_difference(field.dc_dz, Axis::z, dz);

  // Mixed second derivatives.
  field.d2c_dxdy = finite_difference(field.dc_dx, Axis::y, dy);
  field.d2c_dxdz = finite_difference(field.dc_dx, Axis::z, dz);
  field.d2c_dydz = finite_difference(field.dc_dy, Axis::z, dz);

  field.x_ssp_m = ssp.x_ssp_m;
  field.y_ssp_m = ssp.y_ssp_m;
  field.z_ssp_m = ssp.z_ssp_m;

  field.nodes = interleave_node_values(field);
  return field;
}

}  // namespace

SoundSpeedField build_sound_speed_field(const SoundSpeed& ssp) {
  const Grid3::Shape shape = {ssp.x_ssp_m.size(), ssp.y_ssp_m.size(), ssp.z_ssp_m.size()};
  if (auto error = shape_error(shape, ssp.c_m_s.size())) {
    fatal("c_m_s does not match grid dimensions: " + *error);
  }
  // Per node: c, its nine derivatives, and all ten again packed by node.
  const std::string what = "sound-speed field of " + std::to_string(shape[0]) + " x " +
                           std::to_string(shape[1]) + " x " + std::to_string(shape[2]) +
                           " nodes with its derivatives";
  return allocating(what, ssp.c_m_s.size(), 2 * sizeof(NodeValues),
                    [&] { return build_sound_speed_grids(ssp, shape); });
}

}  // namespace velm
