#pragma once

#include <cmath>
#include <limits>

namespace velm {

// Bound on the tangent components for which a step's plane tests may be
// skipped from a clear box: the tangent is a unit vector up to the rounding
// of c and p.
inline constexpr float kTangentBound = 1.0f + 0x1p-10f;

// A float r at or above max(reach_m, 0) * kTangentBound exactly: the nearest
// float to the product lies within half a unit in the last place of it, so
// the next float up is at or above it. NaN reach reads 0; an infinite one
// gives infinity.
inline float step_reach_radius(float reach_m) {
  return std::nextafter(std::fmax(reach_m, 0.0f) * kTangentBound,
                        std::numeric_limits<float>::infinity());
}

// A float at or above lower + r exactly (the next float up from the rounded
// sum), and one at or below upper - r: the faces of the box of points at
// least r from both planes of an axis. A NaN plane gives a NaN face, which
// no comparison passes.
inline float face_above(float lower, float r) {
  return std::nextafter(lower + r, std::numeric_limits<float>::infinity());
}
inline float face_below(float upper, float r) {
  return std::nextafter(upper - r, -std::numeric_limits<float>::infinity());
}

}  // namespace velm
