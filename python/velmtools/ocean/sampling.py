"""Gridded data onto velm's grids: the way from local metres back to the
data's own coordinates, the window of data that covers a region (read
alone, so that a global grid is never loaded whole), bilinear sampling and
the filling of gaps."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np

from .._extras import require
from .cf import find, find_lonlat, metres, sorted_axis, where
from .projection import LocalProjection


@dataclass(frozen=True)
class HorizontalAxes:
    """How a variable lies horizontally.

    u_name, v_name  its two axis coordinates: longitude and latitude
                    (degrees), or projected x and y
    frame           "lonlat", "crs" (projected, ``crs`` its definition) or
                    "local" (projected without a definition: metres east and
                    north of the data's origin)
    scale           metres per unit of a projected axis (1 for lon/lat)
    """

    u_name: str
    v_name: str
    frame: str
    crs: str | None
    scale: float

    def values(self, var: Any) -> tuple[np.ndarray, np.ndarray]:
        """The two axes in degrees or metres, in the data's order."""
        return (np.asarray(var[self.u_name].values, np.float64) * self.scale,
                np.asarray(var[self.v_name].values, np.float64) * self.scale)

    def data_coordinates(self, var: Any, projection: LocalProjection, x_m: np.ndarray,
                         y_m: np.ndarray, origin: tuple[float, float]
                         ) -> tuple[np.ndarray, np.ndarray]:
        """The points (x, y) of velm's frame in the data's coordinates."""
        if self.frame == "lonlat":
            lon, lat = projection.inverse(x_m, y_m)
            # Datasets count longitude over 0..360 or -180..180: meet the data's.
            if np.nanmax(var[self.u_name].values) > 180.0:
                lon = np.mod(lon, 360.0)
            return lon, lat
        if self.frame == "crs":
            pyproj = require("pyproj", "ocean", "velmtools.ocean")
            to_data = pyproj.Transformer.from_crs(projection.crs, self.crs, always_xy=True)
            u, v = to_data.transform(x_m, y_m)
            return np.asarray(u), np.asarray(v)
        return x_m + origin[0], y_m + origin[1]


@dataclass(frozen=True)
class DataGrid:
    """A window of a variable on its own rectilinear horizontal grid.

    u, v      ascending axes (degrees or metres)
    values    float64 (nu, nv, k): k values per node (one for a seabed, a
              profile for the water)
    """

    u: np.ndarray
    v: np.ndarray
    values: np.ndarray


def horizontal_axes(var: Any, data: Any) -> HorizontalAxes:
    """Where ``var``'s horizontal axes are and what frame they are in."""
    found = find_lonlat(var)
    if found is not None:
        axes = HorizontalAxes(found[0], found[1], "lonlat", None, 1.0)
    else:
        u_found = find(var, ("projection_x_coordinate", "grid_longitude"), ("x", "easting"))
        v_found = find(var, ("projection_y_coordinate", "grid_latitude"), ("y", "northing"))
        if not (u_found and v_found):
            raise ValueError(
                f"{where(data)}'{var.name}' has no horizontal coordinates that velmtools "
                "recognises: give it lon/lat (standard_name longitude/latitude or units "
                "degrees_east/degrees_north) or x/y (standard_name projection_x_coordinate/"
                "projection_y_coordinate)")
        mapping = data[var.attrs["grid_mapping"]] if "grid_mapping" in var.attrs else None
        crs = None if mapping is None else (mapping.attrs.get("crs_wkt")
                                            or mapping.attrs.get("spatial_ref"))
        axes = HorizontalAxes(u_found, v_found, "crs" if crs else "local", crs,
                              metres(var[u_found], "coordinate", data))
    for name in (axes.u_name, axes.v_name):
        if var[name].ndim != 1 or var[name].dims[0] not in var.dims:
            raise ValueError(f"{where(data)}'{var.name}': coordinate '{name}' must be a "
                             "one-dimensional axis of the variable")
    return axes


def covering(axis: np.ndarray, points: np.ndarray) -> np.ndarray:
    """Indices of the nodes of ``axis`` (in any order) from the one below
    the smallest of ``points`` to the one above the largest: the nodes that
    bilinear sampling at the points reads."""
    order = np.sort(axis)
    lo = order[max(np.searchsorted(order, np.min(points), side="right") - 2, 0)]
    hi = order[min(np.searchsorted(order, np.max(points), side="left") + 1, order.size - 1)]
    return np.nonzero((axis >= lo) & (axis <= hi))[0]


def window(var: Any, axes: HorizontalAxes, extra_dims: tuple[str, ...], u: np.ndarray,
           v: np.ndarray, what: str, data: Any) -> DataGrid:
    """The part of ``var`` (dims: the two horizontal ones and
    ``extra_dims``) that covers the points (u, v) of its coordinates, one
    node beyond them on each side, read and sorted. Points beyond the data
    are an error naming ``what``: velm would continue the edge values,
    silently."""
    u_all, v_all = axes.values(var)
    if (np.nanmin(u) < np.nanmin(u_all) or np.nanmax(u) > np.nanmax(u_all)
            or np.nanmin(v) < np.nanmin(v_all) or np.nanmax(v) > np.nanmax(v_all)):
        raise ValueError(
            f"{where(data)}{what}: the region reaches beyond the data (coordinates "
            f"{np.min(u):.6g}..{np.max(u):.6g} by {np.min(v):.6g}..{np.max(v):.6g} needed, "
            f"{np.min(u_all):.6g}..{np.max(u_all):.6g} by {np.min(v_all):.6g}.."
            f"{np.max(v_all):.6g} given); choose a smaller half_width_m or data that cover it")

    u_dim, v_dim = var[axes.u_name].dims[0], var[axes.v_name].dims[0]
    part = var.isel({u_dim: covering(u_all, u), v_dim: covering(v_all, v)})
    part = part.sortby([axes.u_name, axes.v_name])
    u_part, v_part = axes.values(part)
    values = part.transpose(u_dim, v_dim, *extra_dims).values
    return DataGrid(sorted_axis(u_part, axes.u_name, data), sorted_axis(v_part, axes.v_name, data),
                    np.asarray(values, np.float64).reshape(u_part.size, v_part.size, -1))


def sample(grid: DataGrid, u: np.ndarray, v: np.ndarray) -> np.ndarray:
    """Bilinear values of ``grid`` at the points (u, v) inside it, shape
    (len(u), k)."""
    u = np.asarray(u, np.float64).ravel()
    v = np.asarray(v, np.float64).ravel()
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
