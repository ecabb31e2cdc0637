#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/fatal_error.h"

namespace velm {

// Receiver and frequency layout every output of a run is built for: the
// receiver shape (nx, ny, nz) in grid mode or (N, 1, 1) in array mode, and the
// number of frequencies F.
struct OutputShape {
  std::array<std::uint64_t, 3> receivers{};
  std::uint64_t frequencies = 0;
  std::uint64_t receiver_count() const { return receivers[0] * receivers[1] * receivers[2]; }
};

// Text "(a, b, ...)" of an array shape, for messages.
template <std::size_t Rank>
std::string shape_text(const std::array<std::uint64_t, Rank>& shape) {
  std::string s = "(";
  for (std::size_t i = 0; i < Rank; ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + ")";
}

// Fatal "index out of range" stop naming `what` and both shapes when an
// output's array does not have the shape its run needs; afterwards every
// receiver offset and frequency row the beam sum forms lies inside it.
template <std::size_t Rank>
void require_shape(const std::array<std::uint64_t, Rank>& actual,
                   const std::array<std::uint64_t, Rank>& expected, const char* what) {
  if (actual != expected) {
    fatal(std::string("index out of range: ") + what + " array " + shape_text(actual) +
          " does not fit receivers and frequencies " + shape_text(expected));
  }
}

// Fatal stop when two partials of one output to be merged differ in shape.
template <std::size_t Rank>
void require_same_merge_shape(const std::array<std::uint64_t, Rank>& left,
                              const std::array<std::uint64_t, Rank>& right, const char* what) {
  if (left != right)
    fatal(std::string("merge of partial fields with different ") + what + " shapes");
}

}  // namespace velm
