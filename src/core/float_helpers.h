#pragma once

#include <cmath>

// Small float helpers shared by several folders, each with its NaN rule.
namespace velm {

// `t` clamped to [0, 1], so that points outside a grid take the boundary
// face's values; NaN (and -0) passes through.
inline float clamp_unit(float t) {
  if (t < 0.0f) {
    t = 0.0f;
  } else if (t > 1.0f) {
    t = 1.0f;
  }
  return t;
}

// Minimum and maximum that return the other operand when one is NaN (both
// NaN: the second), so that one broken value does not hide the other's
// bound. Equal operands give the first.
inline float min_ignoring_nan(float a, float b) {
  if (std::isnan(a)) return b;
  return b < a ? b : a;  // a NaN b compares false
}
inline float max_ignoring_nan(float a, float b) {
  if (std::isnan(a)) return b;
  return b > a ? b : a;  // a NaN b compares false
}

}  // namespace velm
