#pragma once

#include <array>
#include <cstdint>
#include <ostream>

#include "core/vec3.h"
#include "ssp/sound_speed_field.h"

namespace velm {

// Per-ray search hint: the cell spanning nodes ix..ix+1, iy..iy+1, iz..iz+1.
struct GridCell {
  std::uint64_t ix = 0;
  std::uint64_t iy = 0;
  std::uint64_t iz = 0;
};

struct CellWeights {
  GridCell cell;
  float wx0, wx1, wy0, wy1, wz0, wz1;
};

// Interpolated sound speed (m/s) and its first (1/s) and second (1/(m s))
// derivatives at a point.
struct SoundSpeedSample {
  float c, c_x, c_y, c_z, c_xx, c_yy, c_zz, c_xy, c_xz, c_yz;
};

std::ostream& operator<<(std::ostream& os, const GridCell& cell);
std::ostream& operator<<(std::ostream& os, const SoundSpeedSample& s);

// Cell of `point` by bisection on each axis: the largest node index at or
// below the coordinate, 0 below the grid, n - 2 at or beyond its end. A NaN
// coordinate is a fatal stop. Used once per ray.
GridCell locate_cell(const SoundSpeedField& field, const Vec3& point);

// Walks `cell` to the cell of `point`; a NaN coordinate leaves that axis alone.
void update_cell(const SoundSpeedField& field, const Vec3& point, GridCell& cell);

// update_cell, then the clamped trilinear weights of `point` in its cell, so
// points outside the grid take the values of the nearest face.
CellWeights interpolation_weights(const SoundSpeedField& field, const Vec3& point, GridCell& cell);

float sound_speed_at(const SoundSpeedField& field, const Vec3& point, GridCell& cell);
SoundSpeedSample sample_at(const SoundSpeedField& field, const Vec3& point, GridCell& cell);

// Shortens step `h` (m) so that a ray at `point` moving along the unit
// tangent `direction` stops on the first sound-speed node plane ahead of its
// cell; planes within 1e-9 m (the one just reached) impose no limit.
float limit_step_to_node_planes(const SoundSpeedField& field, const Vec3& point,
                                const Vec3& direction, const GridCell& cell, float h);

}  // namespace velm
