#pragma once

#include "bty/bathymetry_surface.h"
#include "config/simulation_config.h"

// Seabed grids shared by the tests of the plain seabed lookups and of a
// ray's seabed hint.
namespace velm::test_support {

// Depth D(x, y) sampled at the nodes of the given axes, y fastest.
template <class F>
Bathymetry sampled(const NumberList& xs, const NumberList& ys, F depth) {
  Bathymetry b;
  b.x_bty_m = xs;
  b.y_bty_m = ys;
  for (float x : xs)
    for (float y : ys) b.z_bty_m.push_back(depth(x, y));
  return b;
}

struct Point {
  const char* name;
  float x, y;
};

// Interior, on-node and outside points of the grid x in [0, 300], y in [0, 100].
inline constexpr Point kPoints[] = {
    {"interior", 130.0f, 35.0f},      {"on_node", 100.0f, 50.0f},  {"last_node", 300.0f, 100.0f},
    {"before_x", -80.0f, 20.0f},      {"beyond_x", 420.0f, 70.0f}, {"beyond_y", 150.0f, 250.0f},
    {"outside_corner", -5.0f, -5.0f},
};

inline const NumberList kXs = {0.0f, 100.0f, 200.0f, 300.0f};
inline const NumberList kYs = {0.0f, 50.0f, 100.0f};

}  // namespace velm::test_support
