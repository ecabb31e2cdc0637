"""Grid-shaped views of array-mode results.

An array-mode run returns one flat list of receivers, but users lay those
receivers out with structure: a horizontal plane and a vertical slice
concatenated into one run, or a polar fan of bearings × ranges × depths
around the source. This module finds such structured subsets and returns
them as fields with axes, so they can be drawn as fields rather than as a
scatter:

- :func:`reshape_grid` and :func:`reshape_polar` take the axes from the
  user and pick the matching receivers (a ValueError names the first point
  of the requested layout that the array lacks);
- :func:`split_array` recognises the subsets by itself: Cartesian planes,
  vertical slices and 3-D grids, polar plans, bearing slices and 3-D polar
  fans; the receivers that fit none of them are kept as the rest.

Coordinates are matched within a tolerance that absorbs the engine's
32-bit rounding of receiver positions.
"""

from __future__ import annotations

from dataclasses import dataclass, field, replace
from typing import Any, Iterable

import numpy as np

from .config import polar_points
from .results import TL_MAX_DB, FieldResult, transmission_loss_db

# Two coordinates closer than this are one axis value: a few 32-bit ulps of
# the largest coordinate (the engine hands positions back in single
# precision), but never less than 0.1 mm.
RELATIVE_TOLERANCE = 4.0e-7
MIN_TOLERANCE_M = 1.0e-4
# Bearing tolerance bounds, degrees: the position tolerance seen from the
# nearest receiver, clamped so that bearings a tenth of a degree apart stay
# distinct while rounding at short range still matches.
MIN_BEARING_TOLERANCE_DEG = 1.0e-3
MAX_BEARING_TOLERANCE_DEG = 0.05
# A recognised subset needs at least two values on each of two axes and this
# many points; smaller coincidences are left to the scatter.
MIN_SUBSET_POINTS = 6
# A group of points whose distinct values span more than this many times as
# many product cells as it has points is not searched for a full product.
MAX_SPARSENESS = 8.0
# A candidate subset is kept only if at least this fraction of its points is
# not already drawn by a larger one (a plane and a slice share a line; a
# plane's axis lines must not come back as polar fans).
MIN_NEW_FRACTION = 0.5


@dataclass(frozen=True)
class PolarField:
    """A field on a polar fan around ``origin_m``.

    pressure      complex128, shape (F, n_bearings, n_ranges, n_depths)
    delay_s       float64, shape (n_bearings, n_ranges, n_depths)
    amplitude     float64, same shape as delay_s
    frequency_hz  float64, shape (F,)
    bearing_deg   ascending bearings, degrees from +y toward +x
    range_m       ascending horizontal ranges from the origin, metres
    z_m           ascending depths, metres, positive down
    origin_m      (x, y) of the fan's centre, metres
    index         int, shape (n_bearings, n_ranges, n_depths): the receivers'
                  positions in the array the field was taken from
    """

    pressure: np.ndarray
    delay_s: np.ndarray
    amplitude: np.ndarray
    frequency_hz: np.ndarray
    bearing_deg: np.ndarray
    range_m: np.ndarray
    z_m: np.ndarray
    origin_m: np.ndarray
    index: np.ndarray = field(repr=False)

    @property
    def shape(self) -> tuple[int, int, int, int]:
        return tuple(self.pressure.shape)  # type: ignore[return-value]

    def transmission_loss(self, max_db: float = TL_MAX_DB) -> np.ndarray:
        """TL in dB re 1 m, shape (F, n_bearings, n_ranges, n_depths)."""
        return transmission_loss_db(self.pressure, max_db)

    def reached(self) -> np.ndarray:
        return np.isfinite(self.delay_s)

    def receiver_points(self) -> np.ndarray:
        """Receiver coordinates (x, y, z), shape (n_bearings, n_ranges, n_depths, 3)."""
        gb, gr, gz = np.meshgrid(np.radians(self.bearing_deg), self.range_m, self.z_m,
                                 indexing="ij")
        return np.stack([self.origin_m[0] + gr * np.sin(gb),
                         self.origin_m[1] + gr * np.cos(gb), gz], axis=-1)


@dataclass(frozen=True)
class ArraySplit:
    """What :func:`split_array` found: grid-shaped fields (largest first) and
    the receivers that belong to none of them (``rest``, an array-mode
    result, or None when every receiver is in a field)."""

    fields: list[FieldResult | PolarField]
    rest: FieldResult | None
    rest_index: np.ndarray


# ----------------------------------------------------------------------
# User-given layouts

def reshape_grid(result: FieldResult, x_m: Any, y_m: Any, z_m: Any) -> FieldResult:
    """The receivers at every (x, y, z) of three axes as a grid-mode
    :class:`FieldResult` of shape (F, nx, ny, nz). Raises ValueError naming
    a missing point when the array does not hold the whole product."""
    x, y, z = (np.sort(np.asarray(v, dtype=np.float64).reshape(-1)) for v in (x_m, y_m, z_m))
    gx, gy, gz = np.meshgrid(x, y, z, indexing="ij")
    wanted = np.stack([gx, gy, gz], axis=-1).reshape(-1, 3)
    index = _match_points(_positions(result), wanted).reshape(x.size, y.size, z.size)
    return _grid_field(result, index, x, y, z)


def reshape_polar(result: FieldResult, ranges_m: Any, bearings_deg: Any, depths_m: Any,
                  origin_m: Iterable[float] = (0.0, 0.0)) -> PolarField:
    """The receivers of a polar fan (the layout of
    :func:`~velmtools.polar_points`, same arguments) as a :class:`PolarField`.
    Raises ValueError naming a missing point."""
    r = np.sort(np.asarray(ranges_m, dtype=np.float64).reshape(-1))
    b = np.sort(np.asarray(bearings_deg, dtype=np.float64).reshape(-1))
    z = np.sort(np.asarray(depths_m, dtype=np.float64).reshape(-1))
    origin = np.asarray(tuple(origin_m), dtype=np.float64).reshape(2)
    wanted = polar_points(r, b, z, origin)
    index = _match_points(_positions(result), wanted).reshape(b.size, r.size, z.size)
    return _polar_field(result, index, b, r, z, origin)


def _positions(result: FieldResult) -> np.ndarray:
    if result.is_grid:
        raise ValueError("array layouts need an array-mode result (receiver_positions_m)")
    return np.asarray(result.receiver_positions_m, dtype=np.float64).reshape(-1, 3)


def _match_points(positions: np.ndarray, wanted: np.ndarray) -> np.ndarray:
    """Index of the receiver at each wanted point (first one if repeated)."""
    tol = _tolerance(np.concatenate([positions, wanted]))
    keys = np.stack([_cluster(np.concatenate([positions[:, k], wanted[:, k]]), tol)[0]
                     for k in range(3)], axis=1)
    have: dict[tuple[int, ...], int] = {}
    for i, key in enumerate(map(tuple, keys[:len(positions)])):
        have.setdefault(key, i)
    index = np.empty(len(wanted), dtype=np.int64)
    for j, key in enumerate(map(tuple, keys[len(positions):])):
        if key not in have:
            x, y, z = wanted[j]
            raise ValueError(f"layout: no receiver at ({x:g}, {y:g}, {z:g}) m "
                             f"({len(wanted)} points asked, {len(positions)} in the array)")
        index[j] = have[key]
    return index


# ----------------------------------------------------------------------
# Recognised layouts

@dataclass(frozen=True)
class _Candidate:
    polar: bool
    index: np.ndarray            # (A, B, C) receiver indices
    axes: tuple[np.ndarray, np.ndarray, np.ndarray]


def split_array(result: FieldResult, origin_m: Iterable[float] | None = None) -> ArraySplit:
    """Recognise the structured subsets of an array-mode result.

    Cartesian subsets are full products of x, y and z values: horizontal
    planes, vertical slices along x or y, and 3-D grids. Polar subsets are
    full products of bearings, ranges and depths around ``origin_m``
    (default (0, 0); pass the source's x, y): plans at one depth, range–depth
    slices along one bearing, and 3-D fans. Subsets are taken largest first
    (Cartesian before polar at equal size); a subset may share points with a
    larger one (the line where a plane meets a slice), but must add at
    least half of its points. Everything else is returned as ``rest``.
    """
    pos = _positions(result)
    origin = np.zeros(2) if origin_m is None else np.asarray(tuple(origin_m), np.float64)[:2]
    candidates = _cartesian_candidates(pos) + _polar_candidates(pos, origin)
    # Largest first; at equal size Cartesian first (a bearing-0 slice is also
    # an x = const slice, and the grid form keeps plain coordinates).
    candidates.sort(key=lambda c: (-c.index.size, c.polar))
    # Receivers repeated at one point (a plane and a slice both listing their
    # common line) are claimed together.
    point = _point_ids(pos)
    claimed = np.zeros(point.max() + 1 if point.size else 0, dtype=bool)
    fields: list[FieldResult | PolarField] = []
    for cand in candidates:
        members = np.unique(point[cand.index])
        if np.count_nonzero(~claimed[members]) < MIN_NEW_FRACTION * members.size:
            continue
        claimed[members] = True
        if cand.polar:
            fields.append(_polar_field(result, cand.index, *cand.axes, origin))
        else:
            fields.append(_grid_field(result, cand.index, *cand.axes))
    rest_index = np.flatnonzero(~claimed[point])
    rest = None
    if rest_index.size:
        rest = replace(result, pressure=result.pressure[:, rest_index],
                       delay_s=result.delay_s[rest_index],
                       amplitude=result.amplitude[rest_index],
                       receiver_positions_m=pos[rest_index],
                       intensity=None if result.intensity is None else
                       result.intensity[:, rest_index])
    return ArraySplit(fields=fields, rest=rest, rest_index=rest_index)


def _cartesian_candidates(pos: np.ndarray) -> list[_Candidate]:
    tol = _tolerance(pos)
    ids, centres = zip(*(_cluster(pos[:, k], tol) for k in range(3)))
    found = []
    # For each constant coordinate (z for planes, x or y for slices) the
    # largest full product of the other two; parallel ones with the same
    # axes then stack into a 3-D grid.
    for fixed in (2, 0, 1):
        free = [k for k in range(3) if k != fixed]
        found += _stacked(_blocks(ids, fixed, free), fixed, free, centres, polar=False)
    return found


def _polar_candidates(pos: np.ndarray, origin: np.ndarray) -> list[_Candidate]:
    dx, dy = pos[:, 0] - origin[0], pos[:, 1] - origin[1]
    r = np.hypot(dx, dy)
    tol = _tolerance(pos)
    away = np.flatnonzero(r > 10 * tol)  # at the origin a bearing means nothing
    if away.size < MIN_SUBSET_POINTS:
        return []
    bearing = np.degrees(np.arctan2(dx[away], dy[away]))
    tol_deg = float(np.clip(np.degrees(2 * tol / r[away].min()),
                            MIN_BEARING_TOLERANCE_DEG, MAX_BEARING_TOLERANCE_DEG))
    bearing = _unwrapped(bearing, tol_deg)
    coords = [(bearing, tol_deg), (r[away], tol), (pos[away, 2], tol)]
    ids, centres = zip(*(_cluster(v, t) for v, t in coords))
    found = []
    for fixed in (2, 0):  # plans at one depth, slices along one bearing
        free = [k for k in range(3) if k != fixed]
        found += _stacked(_blocks(ids, fixed, free), fixed, free, centres, polar=True)
    return [replace(c, index=away[c.index]) for c in found]


def _blocks(ids, fixed: int, free: list[int]) -> list[tuple[int, np.ndarray, np.ndarray, np.ndarray]]:
    """For every value of axis ``fixed``: its id, the full block's ids along
    the two free axes, and the point index of each block cell."""
    out = []
    a_ids, b_ids = ids[free[0]], ids[free[1]]
    order = np.argsort(ids[fixed], kind="stable")
    starts = np.flatnonzero(np.diff(ids[fixed][order])) + 1
    for members in np.split(order, starts):
        if members.size < MIN_SUBSET_POINTS:
            continue
        value = ids[fixed][members[0]]
        rows, cols = _full_block(a_ids[members], b_ids[members])
        if rows.size < 2 or cols.size < 2 or rows.size * cols.size < MIN_SUBSET_POINTS:
            continue
        cell = {}
        for m in members[::-1]:  # the first receiver at a repeated point wins
            cell[(a_ids[m], b_ids[m])] = m
        index = np.array([[cell[(a, b)] for b in cols] for a in rows], dtype=np.int64)
        out.append((int(value), rows, cols, index))
    return out


def _full_block(a: np.ndarray, b: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The a-values and b-values of a full product a × b inside the pairs
    (a, b): rows or columns that are only partly filled (points of another
    subset crossing this one) are dropped, sparsest first, until the rest is
    full. Returns sorted ids."""
    rows, cols = np.unique(a), np.unique(b)
    if rows.size * cols.size > MAX_SPARSENESS * a.size:
        # Far too sparse to hold a product worth drawing (the horizontal
        # points of a polar fan, say): not worth pruning.
        return rows[:0], cols[:0]
    filled = np.zeros((rows.size, cols.size), dtype=bool)
    filled[np.searchsorted(rows, a), np.searchsorted(cols, b)] = True
    keep_r = np.ones(rows.size, dtype=bool)
    keep_c = np.ones(cols.size, dtype=bool)
    while keep_r.any() and keep_c.any():
        sub = filled[np.ix_(keep_r, keep_c)]
        if sub.all():
            break
        row_fill, col_fill = sub.mean(axis=1), sub.mean(axis=0)
        if row_fill.min() <= col_fill.min():
            keep_r[np.flatnonzero(keep_r)[row_fill == row_fill.min()]] = False
        else:
            keep_c[np.flatnonzero(keep_c)[col_fill == col_fill.min()]] = False
    return rows[keep_r], cols[keep_c]


def _stacked(blocks, fixed: int, free: list[int], centres, polar: bool) -> list[_Candidate]:
    """Blocks with identical free axes at two or more fixed values become
    one 3-D candidate; the others stay 2-D."""
    groups: dict[tuple, list] = {}
    for value, rows, cols, index in blocks:
        groups.setdefault((rows.tobytes(), cols.tobytes()), []).append((value, rows, cols, index))
    found = []
    for members in groups.values():
        rows, cols = members[0][1], members[0][2]
        fixed_ids = np.array([m[0] for m in members])
        order = np.argsort(centres[fixed][fixed_ids])
        index = np.stack([members[k][3] for k in order], axis=fixed)
        axes = [np.empty(0)] * 3
        axes[fixed] = centres[fixed][fixed_ids[order]]
        axes[free[0]] = centres[free[0]][rows]
        axes[free[1]] = centres[free[1]][cols]
        # Cluster ids follow sorted values, so every axis is ascending.
        found.append(_Candidate(polar, index, (axes[0], axes[1], axes[2])))
    return found


def _point_ids(pos: np.ndarray) -> np.ndarray:
    """One id per distinct point (coordinates equal within the tolerance)."""
    tol = _tolerance(pos)
    keys = np.stack([_cluster(pos[:, k], tol)[0] for k in range(3)], axis=1)
    return np.unique(keys, axis=0, return_inverse=True)[1].reshape(-1)


def _tolerance(points: np.ndarray) -> float:
    scale = float(np.max(np.abs(points))) if points.size else 0.0
    return max(MIN_TOLERANCE_M, RELATIVE_TOLERANCE * scale)


def _cluster(values: np.ndarray, tol: float) -> tuple[np.ndarray, np.ndarray]:
    """Group values that lie within ``tol`` of their sorted neighbour.
    Returns each value's group id (ids ascend with the values) and the mean
    of each group."""
    order = np.argsort(values, kind="stable")
    ordered = values[order]
    starts = np.concatenate([[True], np.diff(ordered) > tol])
    sorted_ids = np.cumsum(starts) - 1
    ids = np.empty(values.size, dtype=np.int64)
    ids[order] = sorted_ids
    means = np.bincount(sorted_ids, ordered) / np.bincount(sorted_ids)
    return ids, means


def _unwrapped(bearing_deg: np.ndarray, tol_deg: float) -> np.ndarray:
    """Bearings on one continuous interval: a fan across south (±180°) is
    rotated so that it does not split at the wrap."""
    ordered = np.sort(bearing_deg)
    gaps = np.diff(np.concatenate([ordered, [ordered[0] + 360.0]]))
    widest = np.flatnonzero(gaps >= gaps.max() - tol_deg)
    if widest.size > 1:  # a full circle (or no clear gap): compass bearings
        return np.where(bearing_deg < -tol_deg, bearing_deg + 360.0, bearing_deg)
    # Cut the circle at its widest empty gap; bearings after the cut run on.
    cut = ordered[(int(widest[0]) + 1) % ordered.size]
    shifted = np.where(bearing_deg < cut - tol_deg, bearing_deg + 360.0, bearing_deg)
    return shifted - 360.0 if shifted.min() >= 180.0 else shifted


# ----------------------------------------------------------------------
# Field records

def _grid_field(result: FieldResult, index: np.ndarray, x, y, z) -> FieldResult:
    return FieldResult(pressure=result.pressure.reshape(result.shape[0], -1)[:, index],
                       delay_s=result.delay_s.reshape(-1)[index],
                       amplitude=result.amplitude.reshape(-1)[index],
                       frequency_hz=result.frequency_hz, x_m=np.asarray(x, np.float64),
                       y_m=np.asarray(y, np.float64), z_m=np.asarray(z, np.float64),
                       ray_paths=result.ray_paths,
                       intensity=None if result.intensity is None else
                       result.intensity.reshape(result.shape[0], -1)[:, index])


def _polar_field(result: FieldResult, index: np.ndarray, bearing, rng, z,
                 origin: np.ndarray) -> PolarField:
    return PolarField(pressure=result.pressure.reshape(result.shape[0], -1)[:, index],
                      delay_s=result.delay_s.reshape(-1)[index],
                      amplitude=result.amplitude.reshape(-1)[index],
                      frequency_hz=result.frequency_hz,
                      bearing_deg=np.asarray(bearing, np.float64),
                      range_m=np.asarray(rng, np.float64), z_m=np.asarray(z, np.float64),
                      origin_m=np.asarray(origin, np.float64), index=index)

