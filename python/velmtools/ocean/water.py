"""The water's sound speed from a CF dataset: taken as given, or computed
from temperature and salinity with TEOS-10.

TEOS-10 (the Thermodynamic Equation of Seawater 2010, through ``gsw``)
gives the sound speed from Absolute Salinity, Conservative Temperature and
sea pressure by the 75-term polynomial of Roquet et al. (2015) for the
specific volume, within 0.05 m/s of the full Gibbs function in the ocean.
Practical salinity becomes Absolute Salinity with the regional anomaly of
McDougall et al. (2012) at the cast's position; depth becomes sea pressure
by gsw.p_from_z at the cast's latitude.
"""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from typing import Any

import numpy as np

from .._extras import require
from ..config import DEFAULT_HORIZONTAL_EXTENT_M
from .cf import attr, find, find_lonlat, metres, where
from .projection import LocalProjection
from .sampling import covering, fill_gaps, horizontal_axes, sample, window

_SPEED = (("speed_of_sound_in_sea_water",), ("c", "sound_speed", "soundspeed", "svel", "c_m_s"))
# Temperature scales by standard_name and by common name: in-situ "t",
# potential "pt", Conservative "ct".
_TEMPERATURE = {"sea_water_temperature": "t", "sea_water_potential_temperature": "pt",
                "sea_water_conservative_temperature": "ct"}
_TEMPERATURE_NAMES = {"temperature": "t", "temp": "t", "t": "t", "t_an": "t", "t_mn": "t",
                      "thetao": "pt", "theta": "pt", "ptemp": "pt", "ct": "ct"}
_SALINITY = {"sea_water_practical_salinity": "sp", "sea_water_salinity": "sp",
             "sea_water_absolute_salinity": "sa"}
_SALINITY_NAMES = {"salinity": "sp", "salt": "sp", "so": "sp", "s": "sp", "s_an": "sp",
                   "s_mn": "sp", "psal": "sp", "sa": "sa"}
_VERTICAL = (("depth", "altitude", "height", "sea_water_pressure"),
             ("depth", "z", "lev", "level", "deptht", "pressure", "pres"))


@dataclass(frozen=True)
class WaterColumn:
    """Sound speed on velm's grid.

    x_m, y_m, z_m  the axes (z positive down); x and y are two far nodes for
                   a range-independent profile
    c_m_s          float64 (nx, ny, nz)
    equation       how the speed was obtained, in words
    notes          what was done to the data (gaps, extrapolation)
    """

    x_m: np.ndarray
    y_m: np.ndarray
    z_m: np.ndarray
    c_m_s: np.ndarray
    equation: str
    notes: tuple[str, ...]


def _variable(data: Any, table: dict[str, str], names: dict[str, str], what: str,
              default: str) -> tuple[Any, str]:
    """The variable that is ``what`` and its scale (a key of ``table``'s
    values), ``default`` when only its name was recognised."""
    name = find(data, table, names)
    if name is None:
        raise ValueError(f"{where(data)}no sound speed and no {what}: give a variable with "
                         f"standard_name {' or '.join(table)}")
    var = data[name]
    return var, table.get(attr(var, "standard_name"), names.get(str(name).lower(), default))


def _depth_m(data: Any, var: Any, lat_deg: float) -> tuple[str, np.ndarray]:
    """The vertical dimension of ``var`` and its depths in metres, positive
    down. A pressure axis becomes depth at the data's mean latitude (the
    relation moves by 0.5 % from equator to pole)."""
    name = find(var, *_VERTICAL)
    if name is None or var[name].ndim != 1:
        raise ValueError(f"{where(data)}'{var.name}' has no vertical coordinate: give it a "
                         "depth (standard_name depth, positive down, units m) or a pressure "
                         "(standard_name sea_water_pressure, units dbar)")
    coord = var[name]
    values = np.asarray(coord.values, np.float64)
    if attr(coord, "standard_name") == "sea_water_pressure" or attr(coord, "units") in (
            "dbar", "decibar"):
        gsw = require("gsw", "ocean", "velmtools.ocean")
        return str(coord.dims[0]), -gsw.z_from_p(values, lat_deg)
    sign = -1.0 if attr(coord, "positive") == "up" or attr(coord, "standard_name") in (
        "altitude", "height") else 1.0
    return str(coord.dims[0]), values * sign * metres(coord, "vertical coordinate", data)


def _speed(data: Any, origin_lonlat: tuple[float, float]) -> tuple[Any, str, str]:
    """The sound speed as a DataArray on the data's own nodes, its vertical
    dimension, and how it was obtained."""
    xr = require("xarray", "ocean", "velmtools.ocean")
    found = find_lonlat(data)
    lon = data[found[0]] if found else xr.DataArray(origin_lonlat[0])
    lat = data[found[1]] if found else xr.DataArray(origin_lonlat[1])
    mean_lat = float(np.nanmean(lat.values))
    name = find(data, *_SPEED)
    if name is not None:
        var = data[name]
        zdim, depth = _depth_m(data, var, mean_lat)
        return var.assign_coords({zdim: depth}), zdim, f"sound speed taken from '{name}'"
    gsw = require("gsw", "ocean", "velmtools.ocean")
    temp, t_scale = _variable(data, _TEMPERATURE, _TEMPERATURE_NAMES, "temperature", "t")
    salt, s_scale = _variable(data, _SALINITY, _SALINITY_NAMES, "salinity", "sp")
    zdim, depth_m = _depth_m(data, temp, mean_lat)
    t = temp - 273.15 if attr(temp, "units") in ("k", "kelvin") else temp
    depth = xr.DataArray(depth_m, dims=(zdim,))
    t, salt, depth, lon, lat = xr.broadcast(t, salt, depth, lon, lat)
    p = gsw.p_from_z(-depth.values, lat.values)
    sa = (salt.values if s_scale == "sa"
          else gsw.SA_from_SP(salt.values, p, lon.values, lat.values))
    if t_scale == "ct":
        ct = t.values
    elif t_scale == "pt":
        ct = gsw.CT_from_pt(sa, t.values)
    else:
        ct = gsw.CT_from_t(sa, t.values, p)
    c = t.copy(data=gsw.sound_speed(sa, ct, p))
    scales = {"t": "in-situ", "pt": "potential", "ct": "Conservative"}
    equation = (f"TEOS-10 sound speed (gsw.sound_speed, 75-term specific volume) from "
                f"{scales[t_scale]} temperature '{temp.name}' and "
                f"{'Absolute' if s_scale == 'sa' else 'Practical'} salinity '{salt.name}'")
    return c.assign_coords({zdim: depth_m}), zdim, equation


def _region(data: Any, projection: LocalProjection, x_m: np.ndarray, y_m: np.ndarray) -> Any:
    """The casts of a lon/lat grid (a climatology) that cover velm's grid,
    so that the speed is computed there only; other layouts whole."""
    found = find_lonlat(data)
    if found is None:
        return data
    lon, lat = (data[name] for name in found)
    if lon.ndim != 1 or lat.ndim != 1 or lon.dims == lat.dims or not (
            lon.dims[0] in data.dims and lat.dims[0] in data.dims):
        return data
    gx, gy = np.meshgrid(x_m, y_m, indexing="ij")
    lon_m, lat_m = projection.inverse(gx.ravel(), gy.ravel())
    if np.nanmax(lon.values) > 180.0:
        lon_m = np.mod(lon_m, 360.0)
    if (lon_m.min() < lon.min() or lon_m.max() > lon.max() or lat_m.min() < lat.min()
            or lat_m.max() > lat.max()):
        return data  # the window check names what is missing
    return data.isel({lon.dims[0]: covering(lon.values, lon_m),
                      lat.dims[0]: covering(lat.values, lat_m)})


def _fill_casts(c: np.ndarray) -> tuple[np.ndarray, int]:
    """Each cast (last axis) with its missing values held from the nearest
    valid value above or below: casts end at different depths, and velm
    itself holds a profile's end values beyond its nodes."""
    out = c.copy()
    missing = np.isnan(out)
    index = np.where(~missing, np.arange(out.shape[-1]), -1)
    below = np.maximum.accumulate(index, axis=-1)
    above = np.flip(np.minimum.accumulate(np.flip(np.where(index < 0, out.shape[-1], index),
                                                  axis=-1), axis=-1), axis=-1)
    source = np.where(below >= 0, below, np.minimum(above, out.shape[-1] - 1))
    out = np.take_along_axis(out, source, axis=-1)
    return out, int((missing & ~np.isnan(out)).sum())


def water_column(data: Any, projection: LocalProjection, x_m: np.ndarray, y_m: np.ndarray,
                 seabed_max_m: float, origin: tuple[float, float]) -> WaterColumn:
    """Sound speed from ``data`` on velm's grid: a profile stays a profile,
    a section (casts along one dimension with lon/lat) varies along the line
    through its first and last cast, a horizontal grid is sampled
    bilinearly at the nodes ``x_m`` × ``y_m``."""
    c, zdim, equation = _speed(_region(data, projection, x_m, y_m),
                               (projection.lon0_deg, projection.lat0_deg))
    c = c.sortby(zdim)
    z = np.asarray(c[zdim].values, np.float64)
    notes: list[str] = []
    horizontal = [d for d in c.dims if d != zdim]
    values = c.transpose(*horizontal, zdim).values.astype(np.float64)
    values, held = _fill_casts(values)
    if held:
        notes.append(f"sound speed: {held} missing values inside casts were held from the "
                     "nearest valid depth of the same cast")
    # Compared as velm will hold them, in 32 bits.
    if np.float32(z[-1]) < np.float32(seabed_max_m):
        notes.append(f"sound speed: the data end at {z[-1]:g} m, the seabed reaches "
                     f"{seabed_max_m:g} m; velm holds the deepest value below")
    # Only the depths the water reaches, and the first node below them.
    keep = z <= seabed_max_m
    keep[np.argmax(~keep)] |= not keep.all()
    z, values = z[keep], values[..., keep]
    if not horizontal:
        xs = ys = np.asarray(DEFAULT_HORIZONTAL_EXTENT_M)
        return WaterColumn(xs, ys, z, np.broadcast_to(values, (2, 2, z.size)).copy(), equation,
                           tuple(notes))
    gx, gy = np.meshgrid(x_m, y_m, indexing="ij")
    if len(horizontal) == 2:
        var = c.transpose(*horizontal, zdim)
        axes = horizontal_axes(var, data)
        u, v = axes.data_coordinates(var, projection, gx.ravel(), gy.ravel(), origin)
        grid = window(var, axes, (zdim,), u, v, f"sound speed '{c.name}'", data)
        filled, count = fill_gaps(_fill_casts(grid.values)[0][..., keep])
        if count:
            notes.append(f"sound speed: {count // max(z.size, 1)} casts without data (land, "
                         "missing casts) took the mean of their neighbours")
        speed = sample(dataclasses.replace(grid, values=filled), u, v)
    else:
        speed = _along_section(c, horizontal[0], values, projection, gx.ravel(), gy.ravel(),
                               data, notes)
    return WaterColumn(np.asarray(x_m), np.asarray(y_m), z,
                       speed.reshape(gx.shape + (z.size,)), equation, tuple(notes))


def _along_section(c: Any, dim: str, values: np.ndarray, projection: LocalProjection,
                   x: np.ndarray, y: np.ndarray, data: Any, notes: list[str]) -> np.ndarray:
    """Casts along ``dim`` at points (lon, lat): the speed at (x, y) is
    interpolated linearly in the distance along the straight line through
    the first and last cast, uniform across it and held beyond its ends."""
    found = find_lonlat(c)
    if found is None or c[found[0]].dims != (dim,) or c[found[1]].dims != (dim,):
        raise ValueError(f"{where(data)}'{c.name}': the casts along '{dim}' need lon/lat "
                         f"coordinates along '{dim}'")
    lon_name, lat_name = found
    cx, cy = projection.forward(c[lon_name].values, c[lat_name].values)
    direction = np.array([cx[-1] - cx[0], cy[-1] - cy[0]])
    length = float(np.hypot(*direction))
    if length == 0.0:
        raise ValueError(f"{where(data)}'{c.name}': the first and last casts share a position")
    direction /= length
    s_cast = (cx - cx[0]) * direction[0] + (cy - cy[0]) * direction[1]
    order = np.argsort(s_cast)
    s_cast, values = s_cast[order], values[order]
    empty = np.isnan(values).all(axis=-1)
    if empty.any():
        notes.append(f"sound speed: {int(empty.sum())} of {empty.size} casts hold no data and "
                     "were left out")
        s_cast, values = s_cast[~empty], values[~empty]
    s = (x - cx[0]) * direction[0] + (y - cy[0]) * direction[1]
    return np.stack([np.interp(s, s_cast, values[:, k]) for k in range(values.shape[-1])],
                    axis=-1)
