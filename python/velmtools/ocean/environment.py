"""Real ocean data to velm's ``ssp`` and ``bathymetry`` records."""

from __future__ import annotations

import math
import os
import warnings
from dataclasses import dataclass
from typing import Any, Mapping

import numpy as np

from .._extras import require
from .._warnings import VelmtoolsWarning
from ..config import bathymetry_block, ssp_block
from .projection import LocalProjection
from .sampling import horizontal_axes
from .seabed import seabed_depth, seabed_variable
from .water import water_column

# Mean lengths of a degree on the WGS 84 ellipsoid, for the data's own
# resolution in metres (the grid spacing proposed by default).
METRES_PER_DEGREE_LAT = 110_574.0
METRES_PER_DEGREE_LON_EQUATOR = 111_320.0


@dataclass(frozen=True)
class OceanEnvironment:
    """The records of a real-data scene and how they were made.

    ssp, bathymetry  the ``ssp`` and ``bathymetry`` records (plain dicts)
    projection       the azimuthal equidistant projection centred on the
                     origin (the source's position): velm's x east, y north
    scale_error      the largest relative length error of the projection
                     over the region (ranges and bearings from the origin are
                     exact)
    equation         how the sound speed was obtained
    notes            what was done to the data: gaps filled, land set to the
                     shore, profiles held below their last depth (each also
                     warned as a VelmtoolsWarning)
    """

    ssp: dict[str, Any]
    bathymetry: dict[str, Any]
    projection: LocalProjection
    scale_error: float
    equation: str
    notes: tuple[str, ...]

    def to_local(self, lon_deg: Any, lat_deg: Any) -> tuple[np.ndarray, np.ndarray]:
        """velm's (x, y) in metres of points given in degrees, to place
        receivers known by their longitude and latitude."""
        return self.projection.forward(lon_deg, lat_deg)


def open_data(data: Any) -> Any:
    """``data`` itself, or the dataset of the netCDF file it names (read
    lazily by xarray with netCDF4 or h5netcdf, whichever is installed;
    h5netcdf, of the ``ocean`` extra, reads netCDF-4 files, as GEBCO, ETOPO
    and WOA publish them; a netCDF-3 file needs netCDF4 or scipy)."""
    if isinstance(data, (str, os.PathLike)):
        xr = require("xarray", "ocean", "velmtools.ocean")
        return xr.open_dataset(data)
    return data


def _native_spacing_m(data: Any, variable: str | None, lat0_deg: float) -> float:
    """The finer of the data's two node spacings, in metres near the origin."""
    var = seabed_variable(data, variable)
    axes = horizontal_axes(var, data)
    u, v = axes.values(var)
    du, dv = float(np.mean(np.abs(np.diff(u)))), float(np.mean(np.abs(np.diff(v))))
    if axes.frame == "lonlat":
        du *= METRES_PER_DEGREE_LON_EQUATOR * math.cos(math.radians(lat0_deg))
        dv *= METRES_PER_DEGREE_LAT
    return min(du, dv)


def ocean_environment(bathymetry: Any, water: Any, origin_lonlat: tuple[float, float],
                      half_width_m: float, *, spacing_m: float | None = None,
                      max_nodes: int = 201, ssp_max_nodes: int = 21,
                      variable: str | None = None, origin_xy_m: tuple[float, float] = (0.0, 0.0),
                      bottom_model: Mapping[str, Any] | None = None,
                      water_density_g_cm3: float | None = None) -> OceanEnvironment:
    """velm's ``ssp`` and ``bathymetry`` records from gridded ocean data
    (needs ``velm[ocean]``).

    Parameters
    ----------
    bathymetry : xarray.Dataset, xarray.DataArray or path
        A seabed elevation (positive up) or depth (positive down) on lon/lat
        or projected x/y axes, read by its CF metadata: the attribute
        ``positive`` or the standard_name tells the sign, ``units`` the
        length (m or km). NaN nodes take the mean of their neighbours; land
        (above sea level) becomes depth 0. A path is opened with xarray.
    water : xarray.Dataset or path
        The sound speed (standard_name speed_of_sound_in_sea_water), or a
        temperature and a salinity from which TEOS-10 computes it; over a
        depth or pressure axis, as one profile, a section (casts along one
        dimension with lon/lat) or a lon/lat grid.
    origin_lonlat : (float, float)
        Longitude and latitude of the source: the centre of the projection
        and of the region, velm's (0, 0).
    half_width_m : float
        The region is the square of this half-width around the origin.
    spacing_m : float, optional
        Seabed node spacing; by default the data's own, coarsened to at most
        ``max_nodes`` nodes a side.
    ssp_max_nodes : int
        Most sound-speed nodes a side for gridded or sectioned water (each
        sound-speed cell boundary shortens a ray step).
    variable : str, optional
        The seabed variable, when its metadata do not single it out.
    origin_xy_m : (float, float)
        For data on x/y axes without a grid_mapping: the origin in their
        metres (they are taken as east and north).
    bottom_model, water_density_g_cm3
        As for :func:`velmtools.bathymetry_block`.

    Returns
    -------
    OceanEnvironment

    Raises
    ------
    ValueError
        Naming the file and the variable: no seabed or water variable found,
        a sign or a unit that cannot be told, a region beyond the data.
    """
    bathymetry, water = open_data(bathymetry), open_data(water)
    projection = LocalProjection(float(origin_lonlat[0]), float(origin_lonlat[1]))
    half = float(half_width_m)
    spacing = spacing_m or _native_spacing_m(bathymetry, variable, projection.lat0_deg)
    n = int(min(max_nodes, max(2, math.ceil(2.0 * half / spacing) + 1)))
    axis = np.linspace(-half, half, n)
    depth, notes = seabed_depth(bathymetry, projection, axis, axis, origin_xy_m, variable)
    ssp_axis = np.linspace(-half, half, min(ssp_max_nodes, n))
    column = water_column(water, projection, ssp_axis, ssp_axis, float(depth.max()),
                          origin_xy_m)
    notes += list(column.notes)
    for note in notes:
        warnings.warn(note, VelmtoolsWarning, stacklevel=2)
    return OceanEnvironment(
        ssp=ssp_block(column.z_m, column.c_m_s, column.x_m, column.y_m),
        bathymetry=bathymetry_block(axis, axis, depth, bottom_model, water_density_g_cm3),
        projection=projection, scale_error=projection.scale_error(half),
        equation=column.equation, notes=tuple(notes))
