#pragma once

namespace velm {

// True when the real quotient num / den is at least h, decided exactly, so
// that a step limit s = num / den (rounded) provably cannot shorten h and its
// division may be skipped. The product of two floats is exact in double
// (48 significant bits, no overflow or underflow), so each comparison below
// is exact: for den > 0, num / den >= h is num >= h den; for den < 0 it is
// num <= h den. Rounding to nearest is monotonic and h is a float, so then
// also fl(num / den) >= h. A NaN operand makes the test false (the division
// is then done as before); infinite operands compare as the extended reals,
// and the one true case whose quotient is not at least h is inf / inf, a NaN
// that no step limit takes either.
inline bool quotient_at_least(float num, float den, float h) {
  const double bound = static_cast<double>(h) * static_cast<double>(den);
  const double n = static_cast<double>(num);
  return den > 0.0f ? n >= bound : den < 0.0f && n <= bound;
}

}  // namespace velm
