#pragma once

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/fatal_error.h"
#include "outputs/field_accumulator.h"
#include "rays/ray_state.h"

// Helpers shared by the C++ tests and the micro-benchmarks.
namespace velm::test_support {

// The message of the FatalError that `f` raises, or "<no fatal error>".
template <class F>
std::string fatal_message(F&& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "<no fatal error>";
}

// A ray of a homogeneous medium of speed c (m/s), exactly as the tracer
// produces it there: position s t from (0, 0, start_depth_m), slowness t / c,
// P = I, Q = c s I and travel time s / c for the unit launch direction t of
// `azimuth` and `elevation` (rad), with `steps` steps of `step_m`.
inline RayTrace straight_ray(float azimuth, float elevation, float c, float start_depth_m,
                             float step_m, int steps) {
  const Vec3 t{std::cos(elevation) * std::sin(azimuth), std::cos(elevation) * std::cos(azimuth),
               std::sin(elevation)};
  RayTrace trace;
  for (int i = 0; i <= steps; ++i) {
    const float s = step_m * static_cast<float>(i);
    RayState st;
    st.position = {s * t[0], s * t[1], start_depth_m + s * t[2]};
    st.slowness = {t[0] / c, t[1] / c, t[2] / c};
    st.c = c;
    st.travel_time = s / c;
    st.p1 = {1.0f, 0.0f};
    st.p2 = {0.0f, 1.0f};
    st.q1 = {c * s, 0.0f};
    st.q2 = {0.0f, c * s};
    trace.push_back(st);
  }
  return trace;
}

// The coordinates a bound's bit-for-bit test walks along one axis: NaN, both
// infinities and `mid`, then each of `faces` with the three floats either side
// of it, where the bound's rounding decides.
inline std::vector<float> probe_values(float mid, const std::vector<float>& faces) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> values = {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, mid};
  for (float face : faces) {
    values.push_back(face);
    float down = face, up = face;
    for (int k = 0; k < 3; ++k) {
      down = std::nextafter(down, -kInf);
      up = std::nextafter(up, kInf);
      values.insert(values.end(), {down, up});
    }
  }
  return values;
}

// The arrays of the two outputs every run computes.
inline NdArray<Complex32, 4>& pressure_of(FieldAccumulator& acc) {
  return find_output<CoherentPressure>(acc.outputs)->pressure;
}
inline const NdArray<Complex32, 4>& pressure_of(const FieldAccumulator& acc) {
  return find_output<CoherentPressure>(acc.outputs)->pressure;
}
inline NdArray<float, 3>& delay_of(FieldAccumulator& acc) {
  return find_output<EarliestArrival>(acc.outputs)->delay_s;
}
inline const NdArray<float, 3>& delay_of(const FieldAccumulator& acc) {
  return find_output<EarliestArrival>(acc.outputs)->delay_s;
}
inline NdArray<float, 3>& amplitude_of(FieldAccumulator& acc) {
  return find_output<EarliestArrival>(acc.outputs)->amplitude;
}
inline const NdArray<float, 3>& amplitude_of(const FieldAccumulator& acc) {
  return find_output<EarliestArrival>(acc.outputs)->amplitude;
}

template <class T, std::size_t Rank>
bool same_bits(const NdArray<T, Rank>& a, const NdArray<T, Rank>& b) {
  return a.shape() == b.shape() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Bit-for-bit equal pressure, earliest delays and amplitudes.
inline bool same_field_bits(const FieldAccumulator& a, const FieldAccumulator& b) {
  return same_bits(pressure_of(a), pressure_of(b)) && same_bits(delay_of(a), delay_of(b)) &&
         same_bits(amplitude_of(a), amplitude_of(b));
}

}  // namespace velm::test_support
