#pragma once

#include <array>
#include <cstdint>
#include <cstring>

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

// Whether lower <= p <= upper on every lane; a NaN lane fails.
inline LaneMask within(FloatLanes p, const std::array<float, 4>& lower,
                       const std::array<float, 4>& upper) {
  return (lanes_of(lower) <= p) & (p <= lanes_of(upper));
}

}  // namespace velm
