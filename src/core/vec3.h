#pragma once

#include <array>

namespace velm {

// A point or vector (x, y, z) in metres or its derivatives; z positive down.
// Kernels spell out their dot and cross products because the order of the
// float operations is part of each formula.
using Vec3 = std::array<float, 3>;

}  // namespace velm
