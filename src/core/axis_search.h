#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/fatal_error.h"

// Cell search on one strictly increasing coordinate axis, shared by the
// sound-speed grid and the seabed grid. Cell i spans nodes i and i + 1.
namespace velm {

// Largest node index i with g[i] <= v by bisection, 0 below the first node and
// n - 2 at or beyond the last (an axis of one node keeps 0). Every comparison
// must be ordered: a NaN coordinate or node would steer the search silently,
// so `on_unordered(node)` is called (and must not return) when one is not.
template <class OnUnordered>
std::uint64_t locate_axis_cell(const std::vector<float>& g, float v, OnUnordered&& on_unordered) {
  const std::uint64_t n = g.size();
  if (n == 0) return 0;
  std::uint64_t base = 0;
  std::uint64_t size = n;
  while (size > 1) {
    const std::uint64_t half = size / 2;
    const std::uint64_t mid = base + half;
    if (std::isunordered(g[mid], v)) on_unordered(mid);
    if (g[mid] <= v) base = mid;
    size -= half;
  }
  if (std::isunordered(g[base], v)) on_unordered(base);
  std::uint64_t index = base;
  if (v < g[base]) index = base == 0 ? 0 : base - 1;
  if (n >= 2 && index > n - 2) index = n - 2;
  return index;
}

// Walks the hint `i` to the cell of v: up while v lies beyond the upper node,
// then down while it lies below the lower one. Steps are limited to the next
// node, so a ray's walk normally moves at most once. A NaN fails every
// comparison and leaves the hint alone. `on_bad_hint(i)` is called (and must
// not return) for a hint that does not lie on the axis.
template <class OnBadHint>
inline void walk_axis_cell(const std::vector<float>& g, float v, std::uint64_t& i,
                           OnBadHint&& on_bad_hint) {
  const std::uint64_t n = g.size();
  if (n < 2 || v <= g[0]) {
    i = 0;
  } else if (v >= g[n - 1]) {
    i = n - 2;
  } else {
    if (i >= n) on_bad_hint(i);
    while (i < n - 2 && v > g[i + 1]) ++i;
    while (i > 0 && v < g[i]) --i;
  }
}

// Whether every coordinate of [g[i], g[i + 1]] walks to cell i from i: the
// walk sends points at or beyond an end node to the end cell, so an inner
// cell keeps its whole span only when its nodes lie strictly inside the end
// nodes (always, on an increasing axis). Needs n >= 2 and i <= n - 2.
inline bool cell_keeps_span(const std::vector<float>& g, std::uint64_t i) {
  const std::uint64_t n = g.size();
  return (i == 0 || g[0] < g[i]) && (i == n - 2 || g[i + 1] < g[n - 1]);
}

// g[i], or a fatal "index out of range" stop naming the axis: lookups need
// node i + 1 of a cell, which an axis of fewer than two nodes lacks.
inline float checked_node(const std::vector<float>& g, std::uint64_t i, const char* axis_name) {
  if (i >= g.size()) {
    fatal("index out of range: index " + std::to_string(i) + " of " + axis_name + " of length " +
          std::to_string(g.size()));
  }
  return g[i];
}

}  // namespace velm
