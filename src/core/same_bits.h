#pragma once

#include <cstring>
#include <type_traits>

namespace velm {

// Whether `a` and `b` hold the same bit pattern: -0 differs from +0 and a
// NaN can equal itself. Values reused by the bits of their inputs are then
// exactly the ones recomputing them would give. For floats and arrays of
// them, which have no padding.
template <class T>
bool same_bits(const T& a, const T& b) {
  static_assert(std::is_trivially_copyable_v<T>);
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace velm
