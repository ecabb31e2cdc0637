#include "ssp/sound_speed_field.h"

#include <cmath>
#include <string>
#include <utility>

#include "core/allocation.h"
#include "core/constants.h"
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

[[noreturn]] void fail_short_axis(Axis axis) {
  const std::string name = axis_name(axis);
  fatal("Need n" + name + " >= 2 for finite differences along " + name);
}

// The divisor of each node's difference along an axis with signed spacing h
// everywhere: h at the ends, h + h (rounded once) inside.
std::vector<float> uniform_divisors(std::uint64_t n, float h) {
  std::vector<float> d(n, h + h);
  d.front() = h;
  d.back() = h;
  return d;
}

// Whether every spacing of `coords` is its first one to within
// kUniformSpacingTolerance: a grid written with rounded decimals (83.333,
// 83.334, ...) is differenced as the uniform grid it stands for.
bool uniformly_spaced(const std::vector<float>& coords) {
  const float h = coords[1] - coords[0];
  for (std::size_t m = 1; m + 1 < coords.size(); ++m) {
    const float spacing = coords[m + 1] - coords[m];
    if (!(std::fabs(spacing - h) <= kUniformSpacingTolerance * std::fabs(h))) return false;
  }
  return true;
}

// The divisors for `coords`: its first spacing when it is uniform, else the
// distance between the two nodes each difference spans, so that an uneven
// axis gives the true slope of c between its nodes.
std::vector<float> node_divisors(const std::vector<float>& coords, Axis axis) {
  const std::uint64_t n = coords.size();
  if (n < 2) fail_short_axis(axis);
  if (uniformly_spaced(coords)) return uniform_divisors(n, coords[1] - coords[0]);
  std::vector<float> d(n);
  d.front() = coords[1] - coords[0];
  for (std::uint64_t m = 1; m + 1 < n; ++m) d[m] = coords[m + 1] - coords[m - 1];
  d.back() = coords[n - 1] - coords[n - 2];
  return d;
}

}  // namespace

Grid3 finite_difference(const Grid3& grid, Axis axis, float h) {
  const std::uint64_t n = grid.extent(axis_index(axis));
  if (n < 2) fail_short_axis(axis);
  return finite_difference(grid, axis, uniform_divisors(n, h));
}

Grid3 finite_difference(const Grid3& grid, Axis axis, const std::vector<float>& divisors) {
  const std::size_t a = axis_index(axis);
  const std::uint64_t n = grid.extent(a);
  if (n < 2) fail_short_axis(axis);
  if (divisors.size() != n) {
    fatal(std::string("finite_difference: ") + std::to_string(divisors.size()) +
          " divisors for " + std::to_string(n) + " nodes along " + axis_name(axis));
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
  // Every node is one subtraction and one division (not a multiplication by
  // a reciprocal).
  for (std::uint64_t o = 0; o < outer; ++o) {
    const float* line = src + o * n * inner;
    float* out = dst + o * n * inner;
    for (std::uint64_t k = 0; k < inner; ++k) {
      out[k] = (line[inner + k] - line[k]) / divisors[0];
    }
    for (std::uint64_t m = 1; m + 1 < n; ++m) {
      const float* below = line + (m - 1) * inner;
      const float* above = line + (m + 1) * inner;
      float* here = out + m * inner;
      for (std::uint64_t k = 0; k < inner; ++k) here[k] = (above[k] - below[k]) / divisors[m];
    }
    const float* last = line + (n - 1) * inner;
    const float* before_last = line + (n - 2) * inner;
    float* out_last = out + (n - 1) * inner;
    for (std::uint64_t k = 0; k < inner; ++k) {
      out_last[k] = (last[k] - before_last[k]) / divisors[n - 1];
    }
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

  // The divisors per axis; their order also fixes the order in which short
  // axes are reported (x, then y, then z).
  const std::vector<float> dx = node_divisors(ssp.x_ssp_m, Axis::x);
  const std::vector<float> dy = node_divisors(ssp.y_ssp_m, Axis::y);
  const std::vector<float> dz = node_divisors(ssp.z_ssp_m, Axis::z);

  // First derivatives.
  field.dc_dx = finite_difference(field.c, Axis::x, dx);
  field.dc_dy = finite_difference(field.c, Axis::y, dy);
  field.dc_dz = finite_difference(field.c, Axis::z, dz);

  // Pure second derivatives by differencing the first ones again: in the
  // interior of a uniform axis this is the wide stencil
  // (c[i+2] - 2 c[i] + c[i-2]) / (4 h^2).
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
