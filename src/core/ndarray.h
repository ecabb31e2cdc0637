#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fatal_error.h"

namespace velm {

// Text of a shape that cannot hold `count` elements, or nothing when it can.
// A plain mismatch is "ShapeError/IncompatibleShape: incompatible shapes"; a
// shape whose element count (non-zero axes only) does not fit a signed 64-bit
// integer is "ShapeError/Overflow: arithmetic overflow".
template <std::size_t Rank>
std::optional<std::string> shape_error(const std::array<std::uint64_t, Rank>& shape,
                                       std::uint64_t count);

// Element count of a shape; a fatal stop when it overflows (see shape_error).
template <std::size_t Rank>
std::uint64_t checked_element_count(const std::array<std::uint64_t, Rank>& shape);

// Dense row-major array of rank `Rank`, the last axis fastest. Owns its
// values; the shape is fixed at construction. `at` checks every index and
// stops the run on one outside the array; `operator()` and `flat` are the
// unchecked forms for loops whose bounds are already proven.
template <class T, std::size_t Rank>
class NdArray {
 public:
  using Shape = std::array<std::uint64_t, Rank>;

  NdArray() { shape_.fill(0); }

  // Every element set to `fill`.
  NdArray(const Shape& shape, const T& fill)
      : shape_(shape), values_(checked_element_count(shape), fill) {}

  // Takes `values` as the row-major content; the caller has checked the
  // length with shape_error (a mismatch here is a violated invariant).
  NdArray(const Shape& shape, std::vector<T>&& values) : shape_(shape), values_(std::move(values)) {
    if (auto error = shape_error(shape, values_.size())) fatal(*error);
  }

  const Shape& shape() const { return shape_; }
  std::uint64_t size() const { return values_.size(); }
  std::uint64_t extent(std::size_t axis) const { return shape_[axis]; }

  T* data() { return values_.data(); }
  const T* data() const { return values_.data(); }
  const std::vector<T>& values() const { return values_; }

  template <class... I>
  std::uint64_t offset(I... index) const {
    static_assert(sizeof...(I) == Rank);
    const std::uint64_t idx[] = {static_cast<std::uint64_t>(index)...};
    std::uint64_t flat_index = 0;
    for (std::size_t a = 0; a < Rank; ++a) flat_index = flat_index * shape_[a] + idx[a];
    return flat_index;
  }

  template <class... I>
  T& operator()(I... index) { return values_[offset(index...)]; }
  template <class... I>
  const T& operator()(I... index) const { return values_[offset(index...)]; }

  template <class... I>
  T& at(I... index) { return values_[checked_offset(index...)]; }
  template <class... I>
  const T& at(I... index) const { return values_[checked_offset(index...)]; }

  T& flat(std::uint64_t i) { return values_[i]; }
  const T& flat(std::uint64_t i) const { return values_[i]; }

 private:
  template <class... I>
  std::uint64_t checked_offset(I... index) const {
    static_assert(sizeof...(I) == Rank);
    const std::uint64_t idx[] = {static_cast<std::uint64_t>(index)...};
    for (std::size_t a = 0; a < Rank; ++a) {
      if (idx[a] >= shape_[a]) {
        fatal("index out of range: index " + std::to_string(idx[a]) + " on axis " +
              std::to_string(a) + " of length " + std::to_string(shape_[a]));
      }
    }
    return offset(index...);
  }

  Shape shape_;
  std::vector<T> values_;
};

// Element count of a shape, or nothing when the product of its non-zero axis
// lengths does not fit a signed 64-bit integer.
template <std::size_t Rank>
std::optional<std::uint64_t> element_count(const std::array<std::uint64_t, Rank>& shape) {
  constexpr std::uint64_t kMaxCount = static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t product = 1;
  bool any_zero = false;
  for (std::uint64_t n : shape) {
    if (n == 0) {
      any_zero = true;
      continue;
    }
    if (product > kMaxCount / n) return std::nullopt;
    product *= n;
  }
  return any_zero ? 0 : product;
}

inline constexpr const char* kShapeOverflowText = "ShapeError/Overflow: arithmetic overflow";

template <std::size_t Rank>
std::optional<std::string> shape_error(const std::array<std::uint64_t, Rank>& shape,
                                       std::uint64_t count) {
  const auto expected = element_count(shape);
  if (!expected) return std::string(kShapeOverflowText);
  if (*expected != count) return std::string("ShapeError/IncompatibleShape: incompatible shapes");
  return std::nullopt;
}

template <std::size_t Rank>
std::uint64_t checked_element_count(const std::array<std::uint64_t, Rank>& shape) {
  const auto count = element_count(shape);
  if (!count) fatal(kShapeOverflowText);
  return *count;
}

}  // namespace velm
