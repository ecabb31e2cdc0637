"""Seabed lookup and boundary-bounce counting from ray-path geometry.

The result dictionary carries only the positions of each ray, so bounces are
recovered from the path: a surface reflection is a local minimum of depth at
z ≈ 0 (the engine places the reflected sample a nanometre below the
surface), a bottom reflection a local maximum of depth within a tolerance of
the seabed under it. Refracted turning points away from the boundaries are
not counted.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Mapping, Sequence

import numpy as np
from numpy.typing import ArrayLike

# Distance from a boundary within which a depth extremum counts as a
# reflection. The engine moves reflected samples onto the boundary itself,
# so this only has to absorb float32 rounding and the tangent-plane
# approximation on a curved seabed.
BOUNCE_TOLERANCE_M = 0.5


@dataclass(frozen=True)
class Seabed:
    """Seabed depth on a horizontal grid, sampled the way the engine does:
    bilinear inside the grid, the nearest edge value outside it."""

    x_m: np.ndarray
    y_m: np.ndarray
    depth_m: np.ndarray  # (nx, ny), positive down

    @classmethod
    def from_config(cls, bathymetry: Mapping[str, Any]) -> "Seabed":
        """From a ``bathymetry`` configuration record."""
        x = np.asarray(bathymetry["x_bty_m"], dtype=np.float64)
        y = np.asarray(bathymetry["y_bty_m"], dtype=np.float64)
        z = np.asarray(bathymetry["z_bty_m"], dtype=np.float64).reshape(x.size, y.size)
        return cls(x, y, z)

    def depth_at(self, x: ArrayLike, y: ArrayLike) -> np.ndarray:
        """Depth (m, positive down) under the horizontal points (x, y) in
        metres, broadcast together."""
        x, y = np.broadcast_arrays(np.asarray(x, np.float64), np.asarray(y, np.float64))
        i, tx = _cell(self.x_m, x)
        j, ty = _cell(self.y_m, y)
        d = self.depth_m
        return ((1 - tx) * (1 - ty) * d[i, j] + (1 - tx) * ty * d[i, j + 1]
                + tx * (1 - ty) * d[i + 1, j] + tx * ty * d[i + 1, j + 1])

    @property
    def is_flat(self) -> bool:
        return bool(np.ptp(self.depth_m) == 0.0)


def _cell(axis: np.ndarray, v: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Cell index and clamped fractional position along one axis."""
    if axis.size < 2:
        raise ValueError("seabed: every grid axis needs at least two nodes")
    i = np.clip(np.searchsorted(axis, v, side="right") - 1, 0, axis.size - 2)
    t = np.clip((v - axis[i]) / (axis[i + 1] - axis[i]), 0.0, 1.0)
    return i, t


def count_bounces(path: ArrayLike, seabed: Seabed | float | None = None,
                  tolerance_m: float = BOUNCE_TOLERANCE_M) -> tuple[int, int]:
    """Surface and bottom reflections of one ray path.

    Parameters
    ----------
    path : array_like
        The ray's points ``(x, y, z)`` in metres, shape (n, 3).
    seabed : Seabed, float or None, optional
        The seabed, a constant depth (m), or None to count surface
        reflections only.
    tolerance_m : float, optional
        How close to the boundary (m) a turning point must lie to count.

    Returns
    -------
    tuple of int
        ``(surface, bottom)``.
    """
    path = np.asarray(path, dtype=np.float64).reshape(-1, 3)
    if path.shape[0] < 3:
        return 0, 0
    z = path[:, 2]
    dz = np.diff(z)
    # Interior samples where the depth trend reverses: going up then down is
    # a minimum (surface candidate), going down then up a maximum.
    before, after = dz[:-1], dz[1:]
    minima = np.flatnonzero((before < 0) & (after > 0)) + 1
    maxima = np.flatnonzero((before > 0) & (after < 0)) + 1
    surface = int(np.count_nonzero(z[minima] <= tolerance_m))
    if seabed is None or maxima.size == 0:
        return surface, 0
    if isinstance(seabed, Seabed):
        floor = seabed.depth_at(path[maxima, 0], path[maxima, 1])
    else:
        floor = np.full(maxima.size, float(seabed))
    bottom = int(np.count_nonzero(z[maxima] >= floor - tolerance_m))
    return surface, bottom


def bounce_counts(paths: Sequence[ArrayLike], seabed: Seabed | float | None = None,
                  tolerance_m: float = BOUNCE_TOLERANCE_M) -> np.ndarray:
    """Surface and bottom reflections of every path (see :func:`count_bounces`).

    Returns
    -------
    numpy.ndarray
        int64, shape (n_rays, 2): ``(surface, bottom)`` per path.
    """
    counts = [count_bounces(p, seabed, tolerance_m) for p in paths]
    return np.asarray(counts, dtype=np.int64).reshape(-1, 2)
