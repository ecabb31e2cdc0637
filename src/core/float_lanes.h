#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "core/vec3.h"

namespace velm {

// Four independent float lanes and the masks their comparisons give (each
// lane all ones where its comparison holds, zero where it fails or meets a
// NaN). Lane arithmetic rounds exactly as the scalar operations would
// (contraction is off for the whole build).
typedef float FloatLanes __attribute__((vector_size(16)));
typedef std::int32_t LaneMask __attribute__((vector_size(16)));

// Four consecutive floats from `v` as lanes.
inline FloatLanes load_lanes(const float* v) {
  FloatLanes l;
  std::memcpy(&l, v, sizeof l);
  return l;
}

// The four floats of `v` as lanes.
inline FloatLanes lanes_of(const std::array<float, 4>& v) { return load_lanes(v.data()); }

// The point or vector `v` as lanes x, y, z and a fourth lane 0.
inline FloatLanes lanes_of(const Vec3& v) { return FloatLanes{v[0], v[1], v[2], 0.0f}; }

// Whether every lane of `m` holds.
inline bool all_lanes(LaneMask m) {
  std::uint64_t halves[2];
  std::memcpy(halves, &m, sizeof halves);
  return (halves[0] & halves[1]) == ~std::uint64_t{0};
}

// Whether any lane of `m` holds.
inline bool any_lane(LaneMask m) {
  std::uint64_t halves[2];
  std::memcpy(halves, &m, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// An axis-aligned box as four lanes: x, y, z and a fourth whose faces admit
// what the box's user puts there (e.g. -infinity, +infinity: every number),
// so that a point is tested against it four lanes at a time (within).
struct LaneBox {
  alignas(16) std::array<float, 4> lower{};
  alignas(16) std::array<float, 4> upper{};
};

// Lanes picked from the eight lanes of `x` then `y` (indices 0-3 pick lanes
// of x, 4-7 lanes of y): __builtin_shufflevector, which Clang and GCC 12 on
// both have (GCC's older __builtin_shuffle before that; the same lanes).
template <int i0, int i1, int i2, int i3>
inline FloatLanes shuffle_lanes(FloatLanes x, FloatLanes y) {
#if defined(__clang__) || !defined(__GNUC__) || __GNUC__ >= 12
  return __builtin_shufflevector(x, y, i0, i1, i2, i3);
#else
  return __builtin_shuffle(x, y, LaneMask{i0, i1, i2, i3});
#endif
}

// Lanes picked from the four lanes of `x`.
template <int i0, int i1, int i2, int i3>
inline FloatLanes shuffle_lanes(FloatLanes x) {
  return shuffle_lanes<i0, i1, i2, i3>(x, x);
}

// Whether lower <= p <= upper on every lane; a NaN lane fails.
inline LaneMask within(FloatLanes p, const std::array<float, 4>& lower,
                       const std::array<float, 4>& upper) {
  return (lanes_of(lower) <= p) & (p <= lanes_of(upper));
}

// Whether, on every lane, p lies inside `box` on the side a move along t
// approaches: p <= upper where t > 0, lower <= p where t < 0, no test where
// t is a zero, both where t is NaN (a NaN p fails every test it meets).
inline LaneMask within_ahead(FloatLanes p, FloatLanes t, const LaneBox& box) {
  const FloatLanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
  return ((t <= zero) | (p <= lanes_of(box.upper))) & ((t >= zero) | (lanes_of(box.lower) <= p));
}

// Whether -bound <= v <= bound on every lane; a NaN lane fails.
inline LaneMask within_magnitude(FloatLanes v, float bound) {
  const FloatLanes b = {bound, bound, bound, bound};
  return (v <= b) & (v >= -b);
}

// Whether each lane's bit pattern is `bits` (e.g. 0x80000000, -0 alone).
inline LaneMask lanes_with_bits(FloatLanes v, std::uint32_t bits) {
  LaneMask m;
  std::memcpy(&m, &v, sizeof m);
  return m == static_cast<std::int32_t>(bits);
}

// The bit patterns of four consecutive floats starting at `bytes` as lanes,
// for a test of their bits (a zero lane is +0 there) without a conversion.
inline LaneMask load_bits(const char* bytes) {
  LaneMask m;
  std::memcpy(&m, bytes, sizeof m);
  return m;
}

// The eight trilinear corner weights ((wx_i * wy_j) * wz_k) in summation
// order (i, j, k each 0 then 1, k fastest), shared by every grid: corners
// 0-3 (i = 0) in `low`, 4-7 (i = 1) in `high`. Each lane is the same two
// roundings as the scalar product.
struct WeightLanes {
  FloatLanes low, high;
};

// The corner weights of fractional cell position t = (tx, ty, tz, any),
// w_0 = 1 - t and w_1 = t: 1 - t once for the three axes, then the products
// as lanes. The plain and the cached sound-speed samplers both weigh their
// corners here, so that even the NaNs of a NaN position agree bit for bit
// (which NaN a product of two passes on depends on its operands' order).
inline WeightLanes corner_weights(const FloatLanes& t) {
  const FloatLanes one = {1.0f, 1.0f, 1.0f, 1.0f};
  const FloatLanes w0 = one - t;
  // Shuffle indices 0-3 pick lanes of w0 (1 - t), 4-7 lanes of t.
  const FloatLanes xy = shuffle_lanes<0, 0, 4, 4>(w0, t) * shuffle_lanes<1, 5, 1, 5>(w0, t);
  const FloatLanes z = shuffle_lanes<2, 6, 2, 6>(w0, t);
  return {shuffle_lanes<0, 0, 1, 1>(xy) * z, shuffle_lanes<2, 2, 3, 3>(xy) * z};
}

// The eight weights of `w` in summation order.
inline void store_weights(const WeightLanes& w, float (&weight)[8]) {
  std::memcpy(weight, &w.low, sizeof w.low);
  std::memcpy(weight + 4, &w.high, sizeof w.high);
}

}  // namespace velm
