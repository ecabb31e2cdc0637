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

  bool operator==(const GridCell&) const = default;
};

// The cell of a point and its trilinear weights along each axis: w1 = t and
// w0 = 1 - t, where t is the fractional position in the cell clamped to
// [0, 1] (NaN for a NaN coordinate).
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
std::ostream& operator<<(std::ostream& os, const CellWeights& w);
std::ostream& operator<<(std::ostream& os, const SoundSpeedSample& s);

// Cell of `point` (m, z down) by bisection on each axis: the largest node
// index at or below the coordinate, 0 below the grid, n - 2 at or beyond its
// end. A NaN coordinate, or a NaN node met by the search, is a fatal stop
// naming the axis and both values. Used once per ray, at launch.
GridCell locate_cell(const SoundSpeedField& field, const Vec3& point);

// Walks the per-ray hint `cell` to the cell of `point`: 0 at or above the
// first node, n - 2 at or beyond the last, otherwise g[i] <= v <= g[i + 1]
// for increasing coordinates. A NaN coordinate leaves that axis alone. A hint
// index beyond its coordinate list is a fatal "index out of range" stop.
void update_cell(const SoundSpeedField& field, const Vec3& point, GridCell& cell);

// update_cell, then the clamped trilinear weights of `point` in its cell, so
// points outside the grid take the values of the nearest face (derivatives
// included: constant continuation, never extrapolation). Fatal "index out of
// range" when an axis has fewer than two nodes.
CellWeights interpolation_weights(const SoundSpeedField& field, const Vec3& point, GridCell& cell);

// Trilinear interpolation of c (m/s) at `point`, moving the hint as
// interpolation_weights does. A NaN coordinate gives NaN; a cell beyond the
// grid arrays is a fatal "index out of range" stop.
float sound_speed_at(const SoundSpeedField& field, const Vec3& point, GridCell& cell);

// The ten grids interpolated at `point` with the same weights, moving the hint
// as interpolation_weights does. Bit-identical to interpolating each named
// grid on its own; reads the interleaved `field.nodes`, so a cell beyond it
// (e.g. a hand-built field without nodes) is a fatal "index out of range".
// The plain reference: its own weights and eight-corner sums; a ray's cached
// sampler (rays/cell_cache.h) is its twin, bit for bit.
SoundSpeedSample sample_at(const SoundSpeedField& field, const Vec3& point, GridCell& cell);

// The nodes of `cell`: its node coordinates on each axis, whether every
// coordinate between them walks to it (update_cell), and its eight corners
// in `field.nodes` in summation order (0,0,0), (0,0,1), ..., (1,1,1).
struct CellNodes {
  Vec3 lower{};                                // g[i] (m)
  Vec3 upper{};                                // g[i + 1] (m)
  std::array<bool, 3> keeps_span{};            // cell_keeps_span on x, y, z
  std::array<const NodeValues*, 8> corners{};  // into field.nodes
};

// The nodes of `cell` in `field`, with sample_at's fatal "index out of
// range" stops in its order: the coordinate lists x, y, z, then the nodes.
CellNodes cell_nodes(const SoundSpeedField& field, const GridCell& cell);

// The coordinate (m) of the node plane of `cell` on `axis` (0 x, 1 y, 2 z)
// that a ray moving toward larger coordinates (`up`) or smaller ones meets
// first: g[i + 1] or g[i]. Fatal "index out of range" naming that plane's
// index when the cell or the plane is not on the axis.
float node_plane_ahead(const SoundSpeedField& field, const GridCell& cell, int axis, bool up);

}  // namespace velm
