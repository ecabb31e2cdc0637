#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/ndarray.h"

namespace velm {

// An array of a run that could not be allocated. Unlike a bare bad_alloc it
// says what: what() is "cannot allocate {what}: {bytes} bytes needed".
class ArrayAllocationError : public std::bad_alloc {
 public:
  explicit ArrayAllocationError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Throws ArrayAllocationError for `count` elements of `element_size` bytes
// (the product in full, never wrapped) making up `what`.
[[noreturn]] void fail_allocation(std::string_view what, std::uint64_t count,
                                  std::size_t element_size);

// Runs `make` (which allocates `what`: `count` elements of `element_size`
// bytes) and turns its allocation failure, a std::bad_alloc or the
// std::length_error of a size no vector can hold, into ArrayAllocationError.
template <class Make>
auto allocating(std::string_view what, std::uint64_t count, std::size_t element_size,
                Make&& make) -> decltype(make()) {
  try {
    return make();
  } catch (const ArrayAllocationError&) {
    throw;
  } catch (const std::bad_alloc&) {
    fail_allocation(what, count, element_size);
  } catch (const std::length_error&) {
    fail_allocation(what, count, element_size);
  }
}

// An array of `shape` filled with `fill`, named in an allocation failure as
// "{what} of shape (a, b, ...)" ("receiver pressure field of shape (2, 1000,
// 1000, 500)"), so that a grid too large for memory is reported as such.
template <class T, std::size_t Rank>
NdArray<T, Rank> named_array(const char* what, const std::array<std::uint64_t, Rank>& shape,
                             const T& fill) {
  std::string name = std::string(what) + " of shape (";
  for (std::size_t a = 0; a < Rank; ++a) name += (a ? ", " : "") + std::to_string(shape[a]);
  name += ")";
  return allocating(name, element_count(shape).value_or(0), sizeof(T),
                    [&] { return NdArray<T, Rank>(shape, fill); });
}

}  // namespace velm
