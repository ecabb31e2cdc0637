"""Longitude and latitude to velm's local metres.

velm traces a point source, so the distances and bearings that matter are
those measured from the source. The azimuthal equidistant projection centred
on the source keeps exactly those: every range from the centre and every
bearing from true north is true, and y points north, so velm's launch azimuth
(from +y toward +x) is the compass bearing. What it distorts is the scale
across the radials, by (ρ/R) / sin(ρ/R) − 1 ≈ ρ²/(6 R²) at range ρ (R the
Earth's radius): 4e-6 at 30 km, 1e-4 at 150 km, so a seabed grid of tens of
kilometres is placed to a fraction of a metre.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from numpy.typing import ArrayLike

from .._extras import require


@dataclass(frozen=True)
class LocalProjection:
    """The azimuthal equidistant projection on the WGS 84 ellipsoid centred
    at (``lon0_deg``, ``lat0_deg``): x east and y north in metres, the
    centre at (0, 0)."""

    lon0_deg: float
    lat0_deg: float

    @property
    def crs(self) -> str:
        """The PROJ definition of the projection."""
        return (f"+proj=aeqd +lon_0={self.lon0_deg!r} +lat_0={self.lat0_deg!r} "
                "+x_0=0 +y_0=0 +ellps=WGS84 +units=m +no_defs")

    def _proj(self):
        pyproj = require("pyproj", "ocean", "velmtools.ocean")
        return pyproj.Proj(self.crs)

    def forward(self, lon_deg: ArrayLike, lat_deg: ArrayLike) -> tuple[np.ndarray, np.ndarray]:
        """(x, y) in metres of the points (lon, lat) in degrees."""
        x, y = self._proj()(np.asarray(lon_deg, np.float64), np.asarray(lat_deg, np.float64))
        return np.asarray(x, np.float64), np.asarray(y, np.float64)

    def inverse(self, x_m: ArrayLike, y_m: ArrayLike) -> tuple[np.ndarray, np.ndarray]:
        """(lon, lat) in degrees of the points (x, y) in metres."""
        lon, lat = self._proj()(np.asarray(x_m, np.float64), np.asarray(y_m, np.float64),
                                inverse=True)
        return np.asarray(lon, np.float64), np.asarray(lat, np.float64)

    def scale_error(self, half_width_m: float) -> float:
        """The largest relative error of lengths anywhere in the square of
        half-width ``half_width_m`` around the centre: |k − 1| over the
        principal scales k (the axes of Tissot's indicatrix) at the square's
        corners, where the distortion, which grows with the distance from the
        centre, peaks."""
        corners = np.array([-1.0, 1.0]) * float(half_width_m)
        cx, cy = np.meshgrid(corners, corners)
        lon, lat = self.inverse(cx.ravel(), cy.ravel())
        factors = self._proj().get_factors(lon, lat)
        scales = np.concatenate([np.atleast_1d(factors.tissot_semimajor),
                                 np.atleast_1d(factors.tissot_semiminor)])
        return float(np.max(np.abs(scales - 1.0)))
