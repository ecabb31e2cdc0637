#pragma once

namespace velm {

// True when the real quotient num / den is at least h, decided exactly in
// double, so that a step limit s = fl(num / den) provably cannot shorten h
// and its division may be skipped. A NaN operand makes the test false.
// Proof: docs/exact-shortcuts.md#quotient-at-least.
inline bool quotient_at_least(float num, float den, float h) {
  const double bound = static_cast<double>(h) * static_cast<double>(den);
  const double n = static_cast<double>(num);
  return den > 0.0f ? n >= bound : den < 0.0f && n <= bound;
}

}  // namespace velm
