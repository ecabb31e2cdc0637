"""Gridded data onto velm's grids: the way from local metres back to the
data's own coordinates, bilinear sampling there, and the filling of gaps."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np

from .._extras import require
from .cf import find, find_lonlat, metres, sorted_axis, where
from .projection import LocalProjection


@dataclass(frozen=True)
class DataGrid:
    """A variable's values on its own rectilinear horizontal grid.

    u, v      the grid's axes, ascending: longitude and latitude in degrees,
              or projected x and y in metres
    values    float64 (nu, nv, k): k values per node (one for a seabed, a
              profile for the water)
    frame     "lonlat", "crs" (projected, ``crs`` its definition) or "local"
              (projected without a definition: metres east and north of the
              data's origin)
    """

    u: np.ndarray
    v: np.ndarray
    values: np.ndarray
    frame: str
    crs: str | None = None

    def data_coordinates(self, projection: LocalProjection, x_m: np.ndarray, y_m: np.ndarray,
                         origin: tuple[float, float]) -> tuple[np.ndarray, np.ndarray]:
        """The points (x, y) of velm's frame in the grid's coordinates."""
        if self.frame == "lonlat":
            lon, lat = projection.inverse(x_m, y_m)
            # Datasets count longitude over 0..360 or -180..180: meet the data's.
            if self.u.max() > 180.0:
                lon = np.mod(lon, 360.0)
            return lon, lat
        if self.frame == "crs":
            pyproj = require("pyproj", "ocean", "velmtools.ocean")
            to_data = pyproj.Transformer.from_crs(projection.crs, self.crs, always_xy=True)
            u, v = to_data.transform(x_m, y_m)
            return np.asarray(u), np.asarray(v)
        return x_m + origin[0], y_m + origin[1]


def horizontal_grid(var: Any, data: Any, extra_dims: tuple[str, ...]) -> DataGrid:
    """``var`` (dims: the two horizontal ones and ``extra_dims``) as a
    :class:`DataGrid`, its axes ascending."""
    found = find_lonlat(var)
    if found is not None:
        frame, (u_name, v_name), crs = "lonlat", found, None
    else:
        u_found = find(var, ("projection_x_coordinate", "grid_longitude"), ("x", "easting"))
        v_found = find(var, ("projection_y_coordinate", "grid_latitude"), ("y", "northing"))
        if not (u_found and v_found):
            raise ValueError(
                f"{where(data)}'{var.name}' has no horizontal coordinates that velmtools "
                "recognises: give it lon/lat (standard_name longitude/latitude or units "
                "degrees_east/degrees_north) or x/y (standard_name projection_x_coordinate/"
                "projection_y_coordinate)")
        u_name, v_name = u_found, v_found
        mapping = data[var.attrs["grid_mapping"]] if "grid_mapping" in var.attrs else None
        crs = None if mapping is None else (mapping.attrs.get("crs_wkt")
                                            or mapping.attrs.get("spatial_ref"))
        frame = "crs" if crs else "local"
    for name in (u_name, v_name):
        if var[name].ndim != 1 or var[name].dims[0] not in var.dims:
            raise ValueError(f"{where(data)}'{var.name}': coordinate '{name}' must be a "
                             "one-dimensional axis of the variable")
    var = var.sortby([u_name, v_name])
    scale = 1.0 if frame == "lonlat" else metres(var[u_name], "coordinate", data)
    u = sorted_axis(var[u_name].values * scale, u_name, data)
    v = sorted_axis(var[v_name].values * scale, v_name, data)
    values = var.transpose(var[u_name].dims[0], var[v_name].dims[0], *extra_dims).values
    return DataGrid(u, v, np.asarray(values, np.float64).reshape(u.size, v.size, -1),
                    frame, crs)


def sample(grid: DataGrid, u: np.ndarray, v: np.ndarray, what: str, data: Any) -> np.ndarray:
    """Bilinear values of ``grid`` at the points (u, v) of its coordinates,
    shape (len(u), k). Points beyond the grid's extent are an error naming
    ``what``: velm would continue the edge values, silently."""
    u = np.asarray(u, np.float64).ravel()
    v = np.asarray(v, np.float64).ravel()
    outside = ((u < grid.u[0]) | (u > grid.u[-1]) | (v < grid.v[0]) | (v > grid.v[-1]))
    if outside.any():
        raise ValueError(
            f"{where(data)}{what}: the region reaches beyond the data (coordinates "
            f"{u.min():.6g}..{u.max():.6g} by {v.min():.6g}..{v.max():.6g} needed, "
            f"{grid.u[0]:.6g}..{grid.u[-1]:.6g} by {grid.v[0]:.6g}..{grid.v[-1]:.6g} given); "
            "choose a smaller half_width_m or data that cover it")
    i = np.clip(np.searchsorted(grid.u, u, side="right") - 1, 0, grid.u.size - 2)
    j = np.clip(np.searchsorted(grid.v, v, side="right") - 1, 0, grid.v.size - 2)
    fu = ((u - grid.u[i]) / (grid.u[i + 1] - grid.u[i]))[:, None]
    fv = ((v - grid.v[j]) / (grid.v[j + 1] - grid.v[j]))[:, None]
    g = grid.values
    return ((1 - fu) * (1 - fv) * g[i, j] + fu * (1 - fv) * g[i + 1, j]
            + (1 - fu) * fv * g[i, j + 1] + fu * fv * g[i + 1, j + 1])


def fill_gaps(values: np.ndarray) -> tuple[np.ndarray, int]:
    """``values`` (nu, nv, k) with every NaN node replaced, layer by layer
    from the edge of the data inward, by the mean of its valid neighbours
    along u and v: a gap takes the values around it. Returns the filled
    array and the number of nodes filled; a layer without any valid node
    stays NaN."""
    out = values.copy()
    filled = int(np.isnan(out).sum())
    while True:
        gap = np.isnan(out)
        if not gap.any():
            break
        total = np.zeros_like(out)
        count = np.zeros_like(out)
        for axis in (0, 1):
            for shift in (1, -1):
                neighbour = np.roll(out, shift, axis=axis)
                edge = [slice(None)] * 3
                edge[axis] = slice(0, 1) if shift == 1 else slice(-1, None)
                neighbour[tuple(edge)] = np.nan  # no wrapping round the grid
                valid = ~np.isnan(neighbour)
                total += np.where(valid, neighbour, 0.0)
                count += valid
        reached = gap & (count > 0)
        if not reached.any():
            break
        out[reached] = total[reached] / count[reached]
    return out, filled - int(np.isnan(out).sum())
