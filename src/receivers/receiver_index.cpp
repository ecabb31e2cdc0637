#include "receivers/receiver_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "core/float_helpers.h"

namespace velm {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Array buckets aim at this many receivers each (1 to 4 run equally fast on a
// polar fan: fewer per bucket test fewer receivers but visit more buckets),
// and no bucket axis has more cells than kMaxCellsPerAxis (a degenerate
// layout must not allocate a huge grid).
constexpr double kReceiversPerBucket = 2.0;
constexpr double kMaxCellsPerAxis = 4096.0;
// Cells of line-like layouts shrink while an occupied bucket holds more than
// this many receiver columns on average, up to this many buckets per receiver.
constexpr double kColumnsPerBucket = 1.5;
constexpr double kMaxBucketsPerReceiver = 8.0;
// Rows of buckets a segment's box must span before its rows are bounded
// more tightly.
constexpr double kRowsWorthBounding = 4.0;

// Closed interval of doubles; empty unless lo <= hi.
struct Interval {
  double lo = kInf;
  double hi = -kInf;
  bool empty() const { return !(lo <= hi); }
};

Interval intersect(Interval a, Interval b) { return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)}; }
Interval shifted(Interval a, double v) { return {a.lo + v, a.hi + v}; }
// {c * w : w in a} for a finite interval a.
Interval scaled(Interval a, double c) {
  const double u = a.lo * c;
  const double v = a.hi * c;
  return {std::min(u, v), std::max(u, v)};
}
// {a - b} and {a + b} over both intervals.
Interval minus(Interval a, Interval b) { return {a.lo - b.hi, a.hi - b.lo}; }
Interval plus(Interval a, Interval b) { return {a.lo + b.lo, a.hi + b.hi}; }
// Every w with c * w in `rhs`: all or nothing when c is 0.
Interval solve(double c, Interval rhs) {
  if (rhs.empty()) return {};
  if (c > 0.0) return {rhs.lo / c, rhs.hi / c};
  if (c < 0.0) return {rhs.hi / c, rhs.lo / c};
  return (rhs.lo <= 0.0 && 0.0 <= rhs.hi) ? Interval{-kInf, kInf} : Interval{};
}

bool bounded(float v) { return v >= -kMaxIndexedCoordinate_m && v <= kMaxIndexedCoordinate_m; }

// The segment in double precision with every bound widened by the padding, so
// that rounding in the single-precision receiver test can never accept a point
// outside it. With w = r - p0 and t* = (w . d) / |d|^2 the exact projection, an
// accepted receiver satisfies w . d in [slab_lo, slab_hi] (t* in [tau_lo,
// tau_hi]) and lies within `rp` of the line point p0 + t* d.
struct PaddedSegment {
  double x0, y0, z0, dx, dy, dz;
  double rp;
  double slab_lo, slab_hi;
  double tau_lo, tau_hi;
  double dh2, dh;  // squared and plain horizontal length of d
  Interval xs, ys, zs;  // axis extents of the padded cylinder (absolute)
};

// Nothing when the segment is not finite, degenerate or too large to bound
// (the caller then falls back to the plain candidate set).
std::optional<PaddedSegment> pad_segment(const SegmentQuery& q) {
  for (int a = 0; a < 3; ++a) {
    if (!bounded(q.p0[a]) || !bounded(q.p1[a]) || !bounded(q.d[a])) return std::nullopt;
  }
  if (!(q.radius_m >= 0.0f && q.radius_m <= kMaxIndexedCoordinate_m)) return std::nullopt;
  PaddedSegment g;
  g.x0 = q.p0[0], g.y0 = q.p0[1], g.z0 = q.p0[2];
  g.dx = q.d[0], g.dy = q.d[1], g.dz = q.d[2];
  g.dh2 = g.dx * g.dx + g.dy * g.dy;
  g.dh = std::sqrt(g.dh2);
  const double len = std::sqrt(g.dh2 + g.dz * g.dz);
  if (!(len > 0.0)) return std::nullopt;
  double scale = len + q.radius_m;
  for (int a = 0; a < 3; ++a) scale += std::fabs(double{q.p0[a]}) + std::fabs(double{q.p1[a]});
  const double pad = kCandidatePadding * scale;
  g.rp = q.radius_m + pad;
  g.slab_lo = -pad * len;
  g.slab_hi = (len + pad) * len;
  g.tau_lo = -pad / len;
  g.tau_hi = 1.0 + pad / len;
  const double p0[3] = {g.x0, g.y0, g.z0};
  const double d[3] = {g.dx, g.dy, g.dz};
  Interval* ext[3] = {&g.xs, &g.ys, &g.zs};
  for (int a = 0; a < 3; ++a) {
    const double u = p0[a] + g.tau_lo * d[a];
    const double v = p0[a] + g.tau_hi * d[a];
    *ext[a] = {std::min(u, v) - g.rp, std::max(u, v) + g.rp};
  }
  return g;
}

AxisRange narrow(const std::vector<float>& axis, AxisRange range, Interval keep,
                 const EvenAxis& even) {
  if (keep.empty()) return {};
  return narrow_axis_range(axis, range, keep.lo, keep.hi, even);
}

// Depths of the padded cylinder on the vertical line at horizontal offset
// (wx, wy) from p0: the projection t* must lie where the line comes within rp
// horizontally (a circle of the projected axis), the vertical distance is then
// at most sqrt(rp^2 - horizontal distance^2), and w . d must stay in the slab.
Interval column_depths(const PaddedSegment& g, double wx, double wy) {
  const double rp2 = g.rp * g.rp;
  Interval tau{g.tau_lo, g.tau_hi};
  double rho2 = 0.0;
  if (g.dh2 == 0.0) {
    const double dist2 = wx * wx + wy * wy;
    if (dist2 > rp2) return {};
    rho2 = rp2 - dist2;
  } else {
    const double cross = wx * g.dy - wy * g.dx;
    const double line2 = cross * cross / g.dh2;
    if (line2 > rp2) return {};
    rho2 = rp2 - line2;
    const double centre = (wx * g.dx + wy * g.dy) / g.dh2;
    const double half = std::sqrt(rho2 / g.dh2);
    tau = intersect(tau, {centre - half, centre + half});
    if (tau.empty()) return {};
  }
  const double rho = std::sqrt(rho2);
  Interval wz = scaled(tau, g.dz);
  wz = {wz.lo - rho, wz.hi + rho};
  const Interval slab_wz =
      solve(g.dz, shifted({g.slab_lo, g.slab_hi}, -(wx * g.dx + wy * g.dy)));
  return intersect(g.zs, shifted(intersect(wz, slab_wz), g.z0));
}

// The cell floor((v - origin) * inverse) clamped to [0, cells); between the
// clamps the argument is positive, where truncation is the floor.
std::uint64_t cell_of(double v, double origin, double inverse, std::uint64_t cells) {
  const double c = (v - origin) * inverse;
  if (!(c > 0.0)) return 0;
  if (c >= static_cast<double>(cells - 1)) return cells - 1;
  return static_cast<std::uint64_t>(c);
}

// Whether no receiver with the extent `e` (min and max y, x, z) can lie in
// the box [lo, hi]; an empty extent (+inf, -inf) misses every box.
bool extent_misses(const std::array<float, 6>& e, const float (&lo)[3], const float (&hi)[3]) {
  return !(e[0] <= hi[1] && lo[1] <= e[1] && e[2] <= hi[0] && lo[0] <= e[3] && e[4] <= hi[2] &&
           lo[2] <= e[5]);
}

// Whether no bucketed receiver lies in the box [lo, hi], given that the
// extent of all of them meets it, from the rows of buckets its y range
// spans: cell_of is non-decreasing, so a receiver in the box sits in one of
// those rows, and a row whose receivers' extent misses the box holds none in
// it. Two runs of rows cover the span and reject most boxes at once (line-
// like layouts cross most rows at a few points only); a box that meets one
// of them is tested row by row.
bool misses_rows(const ReceiverIndex& index, const float (&lo)[3], const float (&hi)[3]) {
  const std::uint64_t first = cell_of(lo[1], index.origin_y, index.inverse_cell_y, index.cells_y);
  // lo <= hi, so first <= last.
  const std::uint64_t last = cell_of(hi[1], index.origin_y, index.inverse_cell_y, index.cells_y);
  const auto level = static_cast<std::uint64_t>(std::bit_width(last - first + 1) - 1);
  const auto* runs = index.row_extent.data() + level * index.cells_y;
  if (extent_misses(runs[first], lo, hi) &&
      extent_misses(runs[last + 1 - (std::uint64_t{1} << level)], lo, hi)) {
    return true;
  }
  for (std::uint64_t cy = first; cy <= last; ++cy) {
    if (!extent_misses(index.row_extent[cy], lo, hi)) return false;
  }
  return true;
}

// Whether no bucketed receiver lies in the segment's box widened on every
// side by R and three paddings (pad_segment's cylinder reaches R plus two
// beyond the ends): a rejection in float, far cheaper than the padded
// bounds, for the many segments nowhere near the receivers. Its rounding, a
// few ulp of the scale, stays inside the third padding (a larger scale only
// widens it). False whenever pad_segment would not bound the segment: the
// scale sums the magnitudes of every input, and a sum of non-negative floats
// rounds to no less than any of its terms, so a scale within the bound
// implies bounded inputs. The box is tested against the extent of all
// receivers first (an index without any has the empty extent), then against
// the rows.
bool misses_receivers(const ReceiverIndex& index, const SegmentQuery& q) {
  float scale = q.length_m + q.radius_m;
  for (int a = 0; a < 3; ++a) {
    scale = scale + ((std::fabs(q.p0[a]) + std::fabs(q.p1[a])) + std::fabs(q.d[a]));
  }
  if (!(scale <= kMaxIndexedCoordinate_m && q.radius_m >= 0.0f && q.length_m > 0.0f)) {
    return false;
  }
  const float reach = q.radius_m + 3.0f * static_cast<float>(kCandidatePadding) * scale;
  float lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::min(q.p0[a], q.p1[a]) - reach;
    hi[a] = std::max(q.p0[a], q.p1[a]) + reach;
    if (index.extent[2 * a] > hi[a] || index.extent[2 * a + 1] < lo[a]) return true;
  }
  return misses_rows(index, lo, hi);
}

// Offsets w_y = y - y0 of the padded cylinder's points whose x lies in `xq`
// and z in `zq` (both non-empty): the slab w . d solved for w_y, and the y
// of the foot points that come within rp of those ranges in x and in z.
Interval reachable_wy(const PaddedSegment& g, Interval xq, Interval zq) {
  const Interval wx = shifted(xq, -g.x0);
  const Interval wz = shifted(zq, -g.z0);
  const Interval wx_dx = scaled(wx, g.dx);
  const Interval wz_dz = scaled(wz, g.dz);
  const Interval slab_wy =
      solve(g.dy, minus({g.slab_lo, g.slab_hi}, {wx_dx.lo + wz_dz.lo, wx_dx.hi + wz_dz.hi}));
  const Interval tau = intersect(intersect({g.tau_lo, g.tau_hi},
                                           solve(g.dx, {wx.lo - g.rp, wx.hi + g.rp})),
                                 solve(g.dz, {wz.lo - g.rp, wz.hi + g.rp}));
  if (tau.empty()) return {};
  const Interval foot_wy = scaled(tau, g.dy);
  return intersect(slab_wy, {foot_wy.lo - g.rp, foot_wy.hi + g.rp});
}

// Number of distinct horizontal positions (x, y) among `receivers`.
std::uint64_t distinct_columns(const std::vector<IndexedReceiver>& receivers) {
  std::vector<std::pair<float, float>> xy;
  xy.reserve(receivers.size());
  for (const auto& r : receivers) xy.emplace_back(r.position[0], r.position[1]);
  std::sort(xy.begin(), xy.end());
  return static_cast<std::uint64_t>(std::unique(xy.begin(), xy.end()) - xy.begin());
}

// Number of buckets of `index`'s current cells that hold a receiver.
double occupied_buckets(const std::vector<IndexedReceiver>& receivers, const ReceiverIndex& index) {
  std::vector<std::uint64_t> cells;
  cells.reserve(receivers.size());
  for (const auto& r : receivers) {
    cells.push_back(
        cell_of(r.position[1], index.origin_y, index.inverse_cell_y, index.cells_y) *
            index.cells_x +
        cell_of(r.position[0], index.origin_x, index.inverse_cell_x, index.cells_x));
  }
  std::sort(cells.begin(), cells.end());
  return static_cast<double>(std::unique(cells.begin(), cells.end()) - cells.begin());
}

void build_buckets(const std::vector<Vec3>& positions, ReceiverIndex& index) {
  std::vector<IndexedReceiver> inside;
  for (std::uint64_t i = 0; i < positions.size(); ++i) {
    const Vec3& p = positions[i];
    if (bounded(p[0]) && bounded(p[1]) && bounded(p[2])) {
      inside.push_back({p, i});
    } else {
      index.unbounded.push_back({p, i});
    }
  }
  constexpr float kFInf = std::numeric_limits<float>::infinity();
  for (const auto& r : inside) {
    for (int a = 0; a < 3; ++a) {
      index.extent[2 * a] = std::min(index.extent[2 * a], r.position[a]);
      index.extent[2 * a + 1] = std::max(index.extent[2 * a + 1], r.position[a]);
    }
  }
  index.cells_x = index.cells_y = 1;
  if (!inside.empty()) {
    // Square cells holding kReceiversPerBucket receivers on average; an axis
    // without extent gets one cell.
    const double ex = double{index.extent[1]} - index.extent[0];
    const double ey = double{index.extent[3]} - index.extent[2];
    const double target = std::max(1.0, static_cast<double>(inside.size()) / kReceiversPerBucket);
    auto cells_for = [&](double e, double h) {
      return static_cast<std::uint64_t>(std::clamp(std::ceil(e / h), 1.0, kMaxCellsPerAxis));
    };
    double h = ex > 0.0 && ey > 0.0 ? std::sqrt(ex * ey / target)
               : ex > 0.0             ? ex / target
                                      : ey / target;
    index.origin_x = index.extent[0];
    index.origin_y = index.extent[2];
    const auto set_cells = [&] {
      index.cells_x = ex > 0.0 ? cells_for(ex, h) : 1;
      index.cells_y = ey > 0.0 ? cells_for(ey, h) : 1;
      index.inverse_cell_x = ex > 0.0 ? static_cast<double>(index.cells_x) / ex : 0.0;
      index.inverse_cell_y = ey > 0.0 ? static_cast<double>(index.cells_y) / ey : 0.0;
    };
    set_cells();
    // Receivers on lines or stacked in vertical columns (polar and line
    // layouts) fill few of the cells the area suggests, each with many
    // columns, and a bucket's depth bound then admits whole columns the
    // segment's slab misses. Such cells shrink until an occupied bucket
    // holds about one column, whose depths the cylinder bounds exactly, as
    // long as the buckets stay within a small multiple of the receivers.
    const std::uint64_t columns = distinct_columns(inside);
    const double max_buckets = kMaxBucketsPerReceiver * static_cast<double>(inside.size());
    while (static_cast<double>(columns) > kColumnsPerBucket * occupied_buckets(inside, index) &&
           4.0 * static_cast<double>(index.cells_x * index.cells_y) <= max_buckets &&
           index.cells_x < kMaxCellsPerAxis && index.cells_y < kMaxCellsPerAxis) {
      h = h / 2.0;
      set_cells();
    }
  }
  const std::uint64_t buckets = index.cells_x * index.cells_y;
  auto bucket_of = [&](const Vec3& p) {
    return cell_of(p[1], index.origin_y, index.inverse_cell_y, index.cells_y) * index.cells_x +
           cell_of(p[0], index.origin_x, index.inverse_cell_x, index.cells_x);
  };
  // Counting sort into buckets, then each bucket by depth for the depth search.
  index.bucket_start.assign(buckets + 1, 0);
  for (const auto& r : inside) ++index.bucket_start[bucket_of(r.position) + 1];
  for (std::uint64_t b = 0; b < buckets; ++b) index.bucket_start[b + 1] += index.bucket_start[b];
  index.entries.resize(inside.size());
  std::vector<std::uint64_t> fill(index.bucket_start.begin(), index.bucket_start.end() - 1);
  for (const auto& r : inside) index.entries[fill[bucket_of(r.position)]++] = r;
  index.bucket_box.assign(buckets, {kFInf, -kFInf, kFInf, -kFInf, kFInf, -kFInf});
  index.row_extent.assign(index.cells_y, {kFInf, -kFInf, kFInf, -kFInf, kFInf, -kFInf});
  for (std::uint64_t b = 0; b < buckets; ++b) {
    const auto first = index.entries.begin() + static_cast<std::ptrdiff_t>(index.bucket_start[b]);
    const auto last = index.entries.begin() + static_cast<std::ptrdiff_t>(index.bucket_start[b + 1]);
    std::sort(first, last, [](const IndexedReceiver& a, const IndexedReceiver& c) {
      return a.position[2] < c.position[2] || (a.position[2] == c.position[2] && a.id < c.id);
    });
    auto& box = index.bucket_box[b];
    auto& row = index.row_extent[b / index.cells_x];
    for (auto it = first; it != last; ++it) {
      for (int a = 0; a < 3; ++a) {
        box[2 * a] = std::min(box[2 * a], it->position[a]);
        box[2 * a + 1] = std::max(box[2 * a + 1], it->position[a]);
      }
      row[0] = std::min(row[0], it->position[1]);
      row[1] = std::max(row[1], it->position[1]);
      row[2] = std::min(row[2], it->position[0]);
      row[3] = std::max(row[3], it->position[0]);
      row[4] = std::min(row[4], it->position[2]);
      row[5] = std::max(row[5], it->position[2]);
    }
  }
  // The runs of 2^k rows, each the union of two runs of 2^(k-1).
  for (std::uint64_t k = 1; (std::uint64_t{1} << k) <= index.cells_y; ++k) {
    const std::uint64_t half = std::uint64_t{1} << (k - 1);
    const std::uint64_t below = (k - 1) * index.cells_y;
    index.row_extent.resize((k + 1) * index.cells_y, {kFInf, -kFInf, kFInf, -kFInf, kFInf, -kFInf});
    for (std::uint64_t cy = 0; cy + 2 * half <= index.cells_y; ++cy) {
      const auto& a = index.row_extent[below + cy];
      const auto& c = index.row_extent[below + cy + half];
      auto& run = index.row_extent[k * index.cells_y + cy];
      for (int i = 0; i < 6; i += 2) {
        run[i] = std::min(a[i], c[i]);
        run[i + 1] = std::max(a[i + 1], c[i + 1]);
      }
    }
  }
  index.row_start.assign(index.cells_y + 1, 0);
  for (std::uint64_t cy = 0; cy < index.cells_y; ++cy) {
    for (std::uint64_t cx = 0; cx < index.cells_x; ++cx) {
      const std::uint64_t b = cy * index.cells_x + cx;
      if (index.bucket_start[b] != index.bucket_start[b + 1]) {
        index.occupied_cx.push_back(static_cast<std::uint32_t>(cx));
      }
    }
    index.row_start[cy + 1] = index.occupied_cx.size();
  }
}

// Appends the addresses of the receivers [first, last) to `out`: one
// resize per run instead of a capacity check per receiver.
void append_addresses(const IndexedReceiver* first, const IndexedReceiver* last,
                      std::vector<const IndexedReceiver*>& out) {
  const std::size_t size = out.size();
  out.resize(size + static_cast<std::size_t>(last - first));
  for (const IndexedReceiver** to = out.data() + size; first != last; ++first) *to++ = first;
}

// Appends to `candidates` the bucketed receivers whose bucket and depth admit
// the padded cylinder around `segment`; every bucketed receiver when the
// segment cannot be bounded. Kept out of line so that the common early
// rejection in array_candidates stays a small function.
[[gnu::noinline]] void bucketed_candidates(const ReceiverIndex& index, const SegmentQuery& segment,
                                           std::vector<const IndexedReceiver*>& candidates) {
  const auto g = pad_segment(segment);
  if (!g) {
    append_addresses(index.entries.data(), index.entries.data() + index.entries.size(), candidates);
    return;
  }
  const auto& e = index.extent;
  const Interval zq = intersect(g->zs, {e[4], e[5]});
  const Interval xq = intersect(g->xs, {e[0], e[1]});
  Interval yq = intersect(g->ys, {e[2], e[3]});
  // The tighter rows pay for their bound only where the box spans many.
  if (!zq.empty() && !xq.empty() && (yq.hi - yq.lo) * index.inverse_cell_y > kRowsWorthBounding) {
    yq = intersect(yq, shifted(reachable_wy(*g, xq, zq), g->y0));
  }
  if (!index.entries.empty() && !zq.empty() && !yq.empty() && !xq.empty()) {
    const Interval slab{g->slab_lo, g->slab_hi};
    const Interval wz_q = shifted(zq, -g->z0);
    const Interval wz_dz = scaled(wz_q, g->dz);
    const Interval strip{-g->rp * g->dh, g->rp * g->dh};  // range of w_x d_y - w_y d_x
    const std::uint64_t cy_end = cell_of(yq.hi, index.origin_y, index.inverse_cell_y, index.cells_y) + 1;
    for (std::uint64_t cy = cell_of(yq.lo, index.origin_y, index.inverse_cell_y, index.cells_y);
         cy < cy_end; ++cy) {
      const auto& row = index.row_extent[cy];
      // A row whose receivers all lie outside the cylinder's x extent has
      // none inside it: rejected before its slab and strip bounds are solved
      // (line-like layouts cross most rows at a few x only).
      if (!(row[0] <= row[1]) || double{row[3]} < xq.lo || xq.hi < double{row[2]}) continue;
      const Interval wy_row = intersect(shifted({row[0], row[1]}, -g->y0), shifted(yq, -g->y0));
      if (wy_row.empty()) continue;
      // x of the row from the slab and the horizontal strip.
      Interval wx = solve(g->dx, minus(minus(slab, scaled(wy_row, g->dy)), wz_dz));
      if (g->dh2 > 0.0) {
        const Interval c = scaled(wy_row, g->dx);
        wx = intersect(wx, solve(g->dy, {strip.lo + c.lo, strip.hi + c.hi}));
      }
      const Interval xr = intersect(xq, shifted(wx, g->x0));
      if (xr.empty()) continue;
      // The row's occupied cells from the first column of xr through its last.
      const std::uint64_t cx_last =
          cell_of(xr.hi, index.origin_x, index.inverse_cell_x, index.cells_x);
      const std::uint32_t* const row_last = index.occupied_cx.data() + index.row_start[cy + 1];
      for (const std::uint32_t* cell = std::lower_bound(
               index.occupied_cx.data() + index.row_start[cy], row_last,
               cell_of(xr.lo, index.origin_x, index.inverse_cell_x, index.cells_x));
           cell != row_last && *cell <= cx_last; ++cell) {
        const std::uint64_t b = cy * index.cells_x + *cell;
        const auto& box = index.bucket_box[b];
        const Interval bx = shifted({box[0], box[1]}, -g->x0);
        const Interval by = shifted({box[2], box[3]}, -g->y0);
        const Interval bz = intersect(shifted({box[4], box[5]}, -g->z0), wz_q);
        if (bz.empty()) continue;
        const Interval hx = scaled(bx, g->dx);
        const Interval hy = scaled(by, g->dy);
        const Interval horizontal{hx.lo + hy.lo, hx.hi + hy.hi};  // range of w_x d_x + w_y d_y
        const Interval sz = scaled(bz, g->dz);
        if (intersect(slab, {horizontal.lo + sz.lo, horizontal.hi + sz.hi}).empty()) continue;
        if (g->dh2 > 0.0 && intersect(strip, minus(scaled(bx, g->dy), scaled(by, g->dx))).empty()) {
          continue;
        }
        // One vertical column: the cylinder's depths there, exactly as on a
        // grid column; several: the depths the slab leaves over the box.
        const Interval z =
            box[0] == box[1] && box[2] == box[3]
                ? intersect(column_depths(*g, bx.lo, by.lo), shifted(bz, g->z0))
                : shifted(intersect(bz, solve(g->dz, minus(slab, horizontal))), g->z0);
        if (z.empty()) continue;
        const auto first = index.entries.begin() + static_cast<std::ptrdiff_t>(index.bucket_start[b]);
        const auto last = index.entries.begin() + static_cast<std::ptrdiff_t>(index.bucket_start[b + 1]);
        auto it = std::lower_bound(first, last, z.lo, [](const IndexedReceiver& r, double v) {
          return double{r.position[2]} < v;
        });
        const auto end = std::upper_bound(it, last, z.hi, [](double v, const IndexedReceiver& r) {
          return v < double{r.position[2]};
        });
        append_addresses(&*it, &*it + (end - it), candidates);
      }
    }
  }
}

// How many nodes of an even axis lie below `v` (also those equal to it when
// `or_equal`): from the offset over the spacing, corrected by a comparison or
// two. A NaN `v` has none below it.
std::uint64_t nodes_below(const std::vector<float>& axis, const EvenAxis& even, double v,
                          bool or_equal) {
  const std::uint64_t n = axis.size();
  const auto below = [&](std::uint64_t i) {
    return or_equal ? double{axis[i]} <= v : double{axis[i]} < v;
  };
  if (!below(0)) return 0;
  if (below(n - 1)) return n;
  // Node 0 is below v and node n - 1 is not: the count lies in [1, n - 1].
  const double guess = (v - even.origin) * even.inverse_spacing;
  std::uint64_t count =
      guess < 1.0 ? 1 : std::min<std::uint64_t>(static_cast<std::uint64_t>(guess) + 1, n - 1);
  while (!below(count - 1)) --count;
  while (below(count)) ++count;
  return count;
}

}  // namespace

EvenAxis even_axis(const std::vector<float>& axis) {
  const std::size_t n = axis.size();
  if (n < 2) return {};
  const double origin = axis[0];
  const double spacing = (double{axis[n - 1]} - origin) / static_cast<double>(n - 1);
  if (!(spacing > 0.0) || !std::isfinite(spacing)) return {};
  for (std::size_t i = 1; i < n; ++i) {
    const double place = origin + spacing * static_cast<double>(i);
    if (!(axis[i - 1] < axis[i]) || !(std::fabs(double{axis[i]} - place) <= 0.5 * spacing)) {
      return {};
    }
  }
  return {true, origin, 1.0 / spacing};
}

AxisRange bisect_axis_range(const std::vector<float>& axis, float low, float high,
                            const EvenAxis& even) {
  if (low > high || axis.empty()) return {};
  struct Hit {
    std::uint64_t index;
    bool found;
  };
  // The last index whose value is <= v, or 0 when none is (v below the axis
  // or NaN).
  auto last_not_above = [&axis, &even](float v) {
    if (even.even) {
      const std::uint64_t not_above = nodes_below(axis, even, double{v}, true);
      return not_above == 0 ? std::uint64_t{0} : not_above - 1;
    }
    std::uint64_t size = axis.size();
    std::uint64_t base = 0;
    while (size > 1) {
      const std::uint64_t half = size / 2;
      const std::uint64_t mid = base + half;
      if (axis[mid] <= v) base = mid;
      size -= half;
    }
    return base;
  };
  auto bisect = [&axis, &last_not_above](float v) {
    const std::uint64_t base = last_not_above(v);
    if (axis[base] == v) return Hit{base, true};
    return Hit{axis[base] < v ? base + 1 : base, false};
  };
  const Hit first = bisect(low);
  const Hit last = bisect(high);
  if (!last.found && last.index == 0) return {};
  const std::uint64_t end = last.found ? last.index + 1 : last.index;
  if (first.index >= axis.size() || first.index >= end) return {};
  return {first.index, end};
}

AxisRange narrow_axis_range(const std::vector<float>& axis, AxisRange range, double low,
                            double high, const EvenAxis& even) {
  if (!(low <= high) || range.empty()) return {};
  if (even.even) {
    const std::uint64_t lo = std::clamp(nodes_below(axis, even, low, false), range.begin, range.end);
    const std::uint64_t hi = std::clamp(nodes_below(axis, even, high, true), lo, range.end);
    return {lo, hi};
  }
  // Most ranges hold a handful of receivers (a segment's reach along one
  // axis), where a forward scan costs less than bisection's unpredictable
  // branches.
  constexpr std::uint64_t kScannedRange = 16;
  if (range.end - range.begin <= kScannedRange) {
    std::uint64_t lo = range.begin;
    while (lo < range.end && double{axis[lo]} < low) ++lo;
    std::uint64_t hi = lo;
    while (hi < range.end && !(high < double{axis[hi]})) ++hi;
    return {lo, hi};
  }
  const auto first = axis.begin() + static_cast<std::ptrdiff_t>(range.begin);
  const auto last = axis.begin() + static_cast<std::ptrdiff_t>(range.end);
  const auto lo =
      std::lower_bound(first, last, low, [](float c, double v) { return double{c} < v; });
  const auto hi =
      std::upper_bound(lo, last, high, [](double v, float c) { return v < double{c}; });
  return {static_cast<std::uint64_t>(lo - axis.begin()),
          static_cast<std::uint64_t>(hi - axis.begin())};
}

ReceiverIndex build_receiver_index(const ReceiverSet& receivers) {
  ReceiverIndex index;
  index.is_array = receivers.is_array;
  if (receivers.is_array) {
    if (!receivers.receiver_positions_m) return index;
    index.receiver_count = receivers.receiver_positions_m->size();
    build_buckets(*receivers.receiver_positions_m, index);
    return index;
  }
  index.receiver_count =
      receivers.x_rcvr_m.size() * receivers.y_rcvr_m.size() * receivers.z_rcvr_m.size();
  auto ordered = [](const std::vector<float>& axis) {
    for (std::size_t i = 0; i < axis.size(); ++i) {
      if (!bounded(axis[i]) || (i > 0 && !(axis[i - 1] <= axis[i]))) return false;
    }
    return true;
  };
  index.grid_axes_ordered =
      ordered(receivers.x_rcvr_m) && ordered(receivers.y_rcvr_m) && ordered(receivers.z_rcvr_m);
  if (index.grid_axes_ordered) {
    index.grid_axes = {even_axis(receivers.x_rcvr_m), even_axis(receivers.y_rcvr_m),
                       even_axis(receivers.z_rcvr_m)};
  }
  return index;
}

void grid_candidates(const ReceiverSet& receivers, const ReceiverIndex& index,
                     const SegmentQuery& segment, bool prune, std::vector<ColumnRun>& runs) {
  runs.clear();
  // The plain candidate box: each axis bisected for the segment's extent
  // widened by R, in single precision.
  const std::vector<float>* axes[3] = {&receivers.x_rcvr_m, &receivers.y_rcvr_m,
                                       &receivers.z_rcvr_m};
  AxisRange box[3];
  for (int a = 0; a < 3; ++a) {
    const float low = min_ignoring_nan(segment.p0[a], segment.p1[a]) - segment.radius_m;
    const float high = max_ignoring_nan(segment.p0[a], segment.p1[a]) + segment.radius_m;
    box[a] = bisect_axis_range(*axes[a], low, high, index.grid_axes[a]);
    if (box[a].empty()) return;
  }
  const auto g = prune && index.grid_axes_ordered ? pad_segment(segment) : std::nullopt;
  if (!g) {
    for (std::uint64_t ix = box[0].begin; ix < box[0].end; ++ix) {
      for (std::uint64_t iy = box[1].begin; iy < box[1].end; ++iy) {
        runs.push_back({ix, iy, box[2].begin, box[2].end});
      }
    }
    return;
  }
  const std::vector<float>& xs = receivers.x_rcvr_m;
  const std::vector<float>& ys = receivers.y_rcvr_m;
  const std::vector<float>& zs = receivers.z_rcvr_m;
  const Interval slab{g->slab_lo, g->slab_hi};
  // The depths the slab w . d leaves to receivers anywhere in the box: a
  // steep segment of a beam far wider than the receiver grid has every
  // column in reach, and unless its normal planes enclose a receiver depth,
  // none of them holds a candidate, which the loops below would learn one
  // column at a time (seconds per ray over a plane of receivers). The
  // interval contains every column's own, so no candidate is lost.
  const Interval wx_box = shifted(intersect(g->xs, {xs[box[0].begin], xs[box[0].end - 1]}), -g->x0);
  const Interval wy_box = shifted(intersect(g->ys, {ys[box[1].begin], ys[box[1].end - 1]}), -g->y0);
  const Interval wz_box =
      solve(g->dz, minus(slab, plus(scaled(wx_box, g->dx), scaled(wy_box, g->dy))));
  if (wx_box.empty() || wy_box.empty() ||
      narrow(zs, box[2], intersect(g->zs, shifted(wz_box, g->z0)), index.grid_axes[2]).empty()) {
    return;
  }
  const Interval wy_all = shifted(g->ys, -g->y0);
  const Interval wz_all = shifted(g->zs, -g->z0);
  // Columns of x: the slab w . d with y and z anywhere in the cylinder's extent.
  const Interval wx_slab =
      solve(g->dx, minus(slab, plus(scaled(wy_all, g->dy), scaled(wz_all, g->dz))));
  const AxisRange xr =
      narrow(xs, box[0], intersect(g->xs, shifted(wx_slab, g->x0)), index.grid_axes[0]);
  const Interval wz_dz = scaled(wz_all, g->dz);
  for (std::uint64_t ix = xr.begin; ix < xr.end; ++ix) {
    const double wx = double{xs[ix]} - g->x0;
    // Where the axis comes within rp in x, and what y it has there.
    const Interval tau =
        intersect({g->tau_lo, g->tau_hi}, solve(g->dx, {wx - g->rp, wx + g->rp}));
    if (tau.empty()) continue;
    Interval wy = scaled(tau, g->dy);
    wy = {wy.lo - g->rp, wy.hi + g->rp};
    // The slab with z free, and the horizontal strip |w_h x d_h| <= rp |d_h|.
    wy = intersect(wy, solve(g->dy, minus(shifted(slab, -wx * g->dx), wz_dz)));
    if (g->dh2 > 0.0) {
      const double c = wx * g->dy;
      wy = intersect(wy, solve(g->dx, {c - g->rp * g->dh, c + g->rp * g->dh}));
    }
    const AxisRange yr =
        narrow(ys, box[1], intersect(g->ys, shifted(wy, g->y0)), index.grid_axes[1]);
    for (std::uint64_t iy = yr.begin; iy < yr.end; ++iy) {
      const double wyv = double{ys[iy]} - g->y0;
      const AxisRange zr = narrow(zs, box[2], column_depths(*g, wx, wyv), index.grid_axes[2]);
      if (!zr.empty()) runs.push_back({ix, iy, zr.begin, zr.end});
    }
  }
}

void array_candidates(const ReceiverIndex& index, const SegmentQuery& segment,
                      std::vector<const IndexedReceiver*>& candidates) {
  candidates.clear();
  if (!misses_receivers(index, segment)) bucketed_candidates(index, segment, candidates);
  if (!index.unbounded.empty()) {
    append_addresses(index.unbounded.data(), index.unbounded.data() + index.unbounded.size(),
                     candidates);
  }
}

}  // namespace velm
