"""A seabed grid from a CF elevation or depth variable (GEBCO, ETOPO, a
survey), on velm's local grid in metres, positive down."""

from __future__ import annotations

import dataclasses
from typing import Any

import numpy as np

from .cf import attr, find, metres, where
from .projection import LocalProjection
from .sampling import fill_gaps, horizontal_axes, sample, window

# standard_name -> +1 for heights (positive up), -1 for depths (positive down).
_UP = 1.0
_DOWN = -1.0
_SIGN_BY_STANDARD_NAME = {
    "altitude": _UP, "height": _UP, "height_above_mean_sea_level": _UP,
    "height_above_reference_ellipsoid": _UP, "height_above_geoid": _UP,
    "surface_altitude": _UP, "bedrock_altitude": _UP,
    "sea_floor_depth_below_sea_surface": _DOWN, "sea_floor_depth_below_geoid": _DOWN,
    "sea_floor_depth_below_mean_sea_level": _DOWN, "sea_floor_depth": _DOWN, "depth": _DOWN,
}
_SIGN_BY_NAME = {"elevation": _UP, "z": _UP, "height": _UP, "topo": _UP, "altitude": _UP,
                 "depth": _DOWN, "deptho": _DOWN, "sea_floor_depth": _DOWN}


def seabed_variable(data: Any, variable: str | None) -> Any:
    """The elevation or depth variable of a Dataset (or the DataArray
    itself): the one named, else the one whose metadata say so, else the
    only one."""
    if not hasattr(data, "data_vars"):
        return data
    name = variable or find(data, _SIGN_BY_STANDARD_NAME, _SIGN_BY_NAME)
    if name is None and len(data.data_vars) == 1:
        name = str(next(iter(data.data_vars)))
    if name is None or name not in data.variables:
        raise ValueError(f"{where(data)}no seabed variable: name it with variable=..., or give "
                         f"one a standard_name such as sea_floor_depth_below_sea_surface or "
                         f"height_above_mean_sea_level (variables: {', '.join(map(str, data.data_vars))})")
    return data[name]


def upward_sign(var: Any, data: Any) -> float:
    """+1 when ``var`` grows upward (an elevation), -1 when downward (a
    depth): the CF attribute ``positive`` decides, else its standard_name,
    else its name."""
    positive = attr(var, "positive")
    if positive in ("up", "down"):
        return _UP if positive == "up" else _DOWN
    sign = _SIGN_BY_STANDARD_NAME.get(attr(var, "standard_name"),
                                      _SIGN_BY_NAME.get(str(var.name).lower()))
    if sign is None:
        raise ValueError(f"{where(data)}'{var.name}': cannot tell whether it is an elevation or "
                         "a depth; set its attribute positive to 'up' or 'down'")
    return sign


def seabed_depth(data: Any, projection: LocalProjection, x_m: np.ndarray, y_m: np.ndarray,
                 origin: tuple[float, float], variable: str | None = None,
                 ) -> tuple[np.ndarray, list[str]]:
    """Seabed depth (m, positive down) on the grid ``x_m`` × ``y_m`` of
    velm's frame, shape (nx, ny), and notes of what was done to the data
    (gaps filled, land set to the shore line)."""
    var = seabed_variable(data, variable)
    if var.ndim != 2:
        raise ValueError(f"{where(data)}'{var.name}' has {var.ndim} dimensions {var.dims}; "
                         "a seabed needs two horizontal ones")
    axes = horizontal_axes(var, data)
    gx, gy = np.meshgrid(x_m, y_m, indexing="ij")
    u, v = axes.data_coordinates(var, projection, gx.ravel(), gy.ravel(), origin)
    grid = window(var, axes, (), u, v, f"'{var.name}'", data)
    notes = []
    values, filled = fill_gaps(grid.values)
    if filled:
        notes.append(f"'{var.name}': {filled} of {values.size} data nodes in the region were "
                     "missing (NaN) and took the mean of their neighbours")
    if np.isnan(values).all():
        raise ValueError(f"{where(data)}'{var.name}' holds no valid value in the region")
    scale = metres(var, "seabed variable", data) * -upward_sign(var, data)
    depth = (sample(dataclasses.replace(grid, values=values), u, v)[:, 0]
             * scale).reshape(gx.shape)
    land = depth < 0.0
    if land.any():
        notes.append(f"'{var.name}': {int(land.sum())} of {depth.size} seabed nodes lie above "
                     "sea level (land) and were set to depth 0, a shore at the sea surface")
        depth = np.where(land, 0.0, depth)
    return depth, notes
