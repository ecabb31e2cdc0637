#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/vec3.h"
#include "receivers/receiver_set.h"

namespace velm {

// Coordinates of magnitude above this (m) are never bounded geometrically:
// their products in the single-precision receiver test could overflow to
// infinity and turn the projection into NaN, which passes every rejection.
inline constexpr float kMaxIndexedCoordinate_m = 1e15f;

// Relative padding of the geometric candidate bounds. The single-precision
// receiver test rounds each of its few dozen operations to 2^-24 of the
// coordinates involved, so a receiver it accepts lies within about 30 ulp of
// that scale from the exact cylinder; 1e-5 is a margin of over 150 ulp.
inline constexpr double kCandidatePadding = 1e-5;

// Half-open index range [begin, end) of one receiver axis.
struct AxisRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool empty() const { return begin >= end; }
};

// An ascending grid axis whose every node lies within half a spacing of
// origin + i * spacing (receivers on a linspace, in metres): a value's index
// is then its offset over the spacing, corrected by a comparison or two,
// which is the bisection's answer without its chain of dependent loads.
struct EvenAxis {
  bool even = false;
  double origin = 0.0;
  double inverse_spacing = 0.0;  // 1 / spacing (1/m)
};

// The EvenAxis of `axis`; not even unless it has two nodes or more, ascends
// strictly and keeps every node within half a spacing of its place.
EvenAxis even_axis(const std::vector<float>& axis);

// Indices of the grid axis `axis` in [low, high] found by bisection: the first
// index is the exact hit or insertion point of `low`, the last the exact hit of
// `high` or its insertion point minus one. Meant for a strictly ascending axis;
// on an unsorted axis it misses receivers and on duplicates equal to `low` it
// starts at the last copy, but it never leaves the axis. NaN bounds or
// low > high give an empty range. Given the axis's EvenAxis (when even), the
// same range is found from the spacing.
AxisRange bisect_axis_range(const std::vector<float>& axis, float low, float high,
                            const EvenAxis& even = EvenAxis{});

// One straight piece of a ray as the candidate search sees it: the ends (m),
// their float difference d = p1 - p0, the float length and the search radius R
// (m). Receivers that the exact test can accept satisfy
// 0 <= ((r - p0) . d) / |d|^2 <= 1 and lie within R of the foot point.
struct SegmentQuery {
  Vec3 p0{};
  Vec3 p1{};
  Vec3 d{};
  float length_m = 0.0f;
  float radius_m = 0.0f;
};

// A column of grid candidates: receivers (ix, iy, iz) for iz in [iz_begin, iz_end).
struct ColumnRun {
  std::uint64_t ix = 0;
  std::uint64_t iy = 0;
  std::uint64_t iz_begin = 0;
  std::uint64_t iz_end = 0;
};

// One receiver of an array layout, stored in bucket order: its position (m)
// and its index i in the configured list (address (i, 0, 0)).
struct IndexedReceiver {
  Vec3 position{};
  std::uint64_t id = 0;
};

// Per-run search structure over a ReceiverSet, built once and shared read-only
// by every worker. Grid mode records whether the three axes allow pruning
// (finite, bounded and non-decreasing); array mode buckets the bounded finite
// receivers on a uniform x-y grid, each bucket sorted by depth, and keeps the
// others (NaN, infinite or huge coordinates) in `unbounded`, tested always.
struct ReceiverIndex {
  bool is_array = false;
  std::uint64_t receiver_count = 0;  // nx*ny*nz in grid mode, N in array mode

  // Grid mode: the axes are finite, within kMaxIndexedCoordinate_m, and non-decreasing.
  bool grid_axes_ordered = false;
  // Grid mode: x, y and z as even axes, where they are.
  std::array<EvenAxis, 3> grid_axes{};

  // Array mode buckets: cell (cx, cy) is bucket cy * cells_x + cx; its
  // receivers are entries[bucket_start[b] .. bucket_start[b + 1]), by depth.
  double origin_x = 0.0, origin_y = 0.0;
  double inverse_cell_x = 0.0, inverse_cell_y = 0.0;  // 1 / cell size (1/m)
  std::uint64_t cells_x = 0, cells_y = 0;
  std::vector<std::uint64_t> bucket_start;
  std::vector<IndexedReceiver> entries;
  // Bounding box of each bucket's receivers (min x, max x, min y, max y, min z, max z).
  std::vector<std::array<float, 6>> bucket_box;
  // Min and max y, then x, then z of the receivers in each row of buckets
  // (empty rows: +inf, -inf): row_extent[cy] for row cy, then level by level
  // the union over runs of rows, row_extent[k * cells_y + cy] for the 2^k
  // rows from cy on (where they exist), so that two entries of one level
  // cover any run of rows.
  std::vector<std::array<float, 6>> row_extent;
  // The occupied buckets of each row: row cy holds the columns cx in
  // occupied_cx[row_start[cy] .. row_start[cy + 1]), ascending, so a search
  // over a row skips its empty cells (most of them on line-like layouts).
  std::vector<std::uint64_t> row_start;
  std::vector<std::uint32_t> occupied_cx;
  // Extent of the bucketed receivers: min x, max x, min y, max y, min z, max
  // z; without any, +inf and -inf, which every finite box misses.
  std::array<float, 6> extent{
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  std::vector<IndexedReceiver> unbounded;
};

// The part of `range` (indices within the non-decreasing axis `axis`) whose
// values v satisfy low <= v <= high, compared in double precision: from the
// first value not below `low` to the last not above `high`. Given the axis's
// EvenAxis (when even), the bounds are counted from the spacing. NaN bounds,
// low > high or an empty range give an empty range.
AxisRange narrow_axis_range(const std::vector<float>& axis, AxisRange range, double low,
                            double high, const EvenAxis& even = EvenAxis{});

// Index for `receivers`. Array mode without positions gives an index of zero
// receivers (the influence step reports the missing positions itself).
ReceiverIndex build_receiver_index(const ReceiverSet& receivers);

// Appends the grid candidates of `segment` to `runs` (cleared first). With
// `prune` false these are all receivers in the bisected box widened by R, in
// the plain order; with `prune` true a subset of that box that still holds
// every receiver the exact projection and radius tests can accept, found from
// padded double-precision bounds of the cylinder around the segment (used only
// when the axes are ordered and the geometry bounded, else the plain box).
void grid_candidates(const ReceiverSet& receivers, const ReceiverIndex& index,
                     const SegmentQuery& segment, bool prune, std::vector<ColumnRun>& runs);

// Appends to `candidates` (cleared first) every bucketed receiver whose
// bucket and depth admit the padded cylinder around `segment`, then every
// unbounded receiver: a superset of the receivers that the exact projection
// and radius tests accept. Each receiver appears at most once.
void array_candidates(const ReceiverIndex& index, const SegmentQuery& segment,
                      std::vector<const IndexedReceiver*>& candidates);

}  // namespace velm
