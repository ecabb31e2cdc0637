"""Build ``velm`` configuration dictionaries from numpy arrays.

Every builder returns a plain ``dict`` of Python floats and lists, ready for
``velm.run_simulation`` (which serialises its argument with ``json.dumps``
and so cannot take numpy arrays) and for ``json.dump``. Keys and units are
the module's: metres, metres per second, g/cm^3, dB per wavelength, degrees
and hertz. Depth z is positive down. Launch azimuth is measured from +y
toward +x; positive launch elevation points down.
"""

from __future__ import annotations

import math
from typing import Any, Callable, Iterable, Mapping

import numpy as np
from numpy.typing import ArrayLike

from .checks import check_config, config_errors, raise_errors, warn_mistakes

# The extent of a range-independent sound-speed grid. Outside its nodes the
# engine continues the boundary values unchanged, so two far-away nodes on
# x and y describe a laterally uniform ocean without limiting any step.
DEFAULT_HORIZONTAL_EXTENT_M = (-1.0e5, 1.0e5)


def _floats(values: ArrayLike) -> list[float]:
    return [float(v) for v in np.asarray(values, dtype=np.float64).reshape(-1)]


def _axis(values: ArrayLike, name: str, min_nodes: int = 1) -> np.ndarray:
    axis = np.asarray(values, dtype=np.float64).reshape(-1)
    if axis.size < min_nodes:
        raise ValueError(f"{name}: needs at least {min_nodes} value(s), got {axis.size}")
    if axis.size > 1 and np.any(np.diff(axis) <= 0):
        raise ValueError(f"{name}: values must be strictly increasing")
    return axis


# ----------------------------------------------------------------------
# Sound speed

def munk_profile(z_m: ArrayLike, axis_depth_m: float = 1300.0, axis_speed_m_s: float = 1500.0,
                 scale_depth_m: float = 1300.0, epsilon: float = 0.00737) -> np.ndarray:
    """Munk's canonical deep-water profile c(z) = c1 (1 + ε (η + e^{−η} − 1)),
    η = 2 (z − z1) / B: a sound channel with its minimum c1 at depth z1.

    Parameters
    ----------
    z_m : array_like
        Depths in metres, positive down.
    axis_depth_m, axis_speed_m_s : float
        Depth z1 (m) and speed c1 (m/s) of the channel axis.
    scale_depth_m : float
        Scale depth B (m).
    epsilon : float
        Perturbation coefficient ε.

    Returns
    -------
    numpy.ndarray
        Sound speed in m/s, float64, shaped like ``z_m``.
    """
    z = np.asarray(z_m, dtype=np.float64)
    eta = 2.0 * (z - axis_depth_m) / scale_depth_m
    return axis_speed_m_s * (1.0 + epsilon * (eta + np.exp(-eta) - 1.0))


def thorp_absorption() -> dict[str, Any]:
    """Volume absorption by Thorp's formula (frequency only), for the
    ``absorption`` of :func:`ssp_block`."""
    return {"model": "thorp"}


def francois_garrison_absorption(temperature_c: float, salinity_ppt: float, ph: float,
                                 depth_m: float) -> dict[str, Any]:
    """Volume absorption by Francois and Garrison's formula (1982) for water
    of this temperature (deg C), salinity (ppt), pH and depth (m), for the
    ``absorption`` of :func:`ssp_block`."""
    return {"model": "francois_garrison", "temperature_c": float(temperature_c),
            "salinity_ppt": float(salinity_ppt), "ph": float(ph), "depth_m": float(depth_m)}


def ssp_block(z_m: ArrayLike, c_m_s: ArrayLike, x_m: ArrayLike = DEFAULT_HORIZONTAL_EXTENT_M,
              y_m: ArrayLike = DEFAULT_HORIZONTAL_EXTENT_M,
              absorption: Mapping[str, Any] | None = None) -> dict[str, Any]:
    """The ``ssp`` record.

    Parameters
    ----------
    z_m : array_like
        Depth axis (m, positive down), strictly increasing, at least 2 nodes.
    c_m_s : array_like
        Sound speed (m/s): a depth profile of length nz, replicated at every
        (x, y) node, or a full grid of shape (nx, ny, nz).
    x_m, y_m : array_like, optional
        Horizontal axes (m), strictly increasing, at least 2 nodes; by
        default two far-away nodes, a laterally uniform ocean.
    absorption : mapping, optional
        Volume absorption along every path (:func:`thorp_absorption`,
        :func:`francois_garrison_absorption`); by default none.

    Returns
    -------
    dict
        ``x_ssp_m``, ``y_ssp_m``, ``z_ssp_m`` and ``c_m_s`` as plain lists,
        ``c_m_s`` row-major with z fastest, and ``absorption`` when given.

    Raises
    ------
    ValueError
        An axis too short or not increasing, or speeds of the wrong shape.
    """
    x = _axis(x_m, "ssp x_m", 2)
    y = _axis(y_m, "ssp y_m", 2)
    z = _axis(z_m, "ssp z_m", 2)
    c = np.asarray(c_m_s, dtype=np.float64)
    if c.ndim == 1:
        if c.size != z.size:
            raise ValueError(f"ssp: profile has {c.size} speeds for {z.size} depths")
        c = np.broadcast_to(c, (x.size, y.size, z.size))
    elif c.shape != (x.size, y.size, z.size):
        raise ValueError(f"ssp: c_m_s shape {c.shape} is not (nx, ny, nz) = "
                         f"{(x.size, y.size, z.size)}")
    block: dict[str, Any] = {"x_ssp_m": _floats(x), "y_ssp_m": _floats(y),
                             "z_ssp_m": _floats(z), "c_m_s": _floats(c)}
    if absorption is not None:
        block["absorption"] = dict(absorption)
    return block


# ----------------------------------------------------------------------
# Seabed

def rigid_bottom() -> dict[str, Any]:
    """Perfectly reflecting seabed (R = 1)."""
    return {"model": "rigid"}


def fluid_bottom(speed_m_s: float, density_g_cm3: float,
                 attenuation_db_per_wavelength: float | None = None) -> dict[str, Any]:
    """Fluid ("acoustic") half-space: sediment sound speed, density and
    optional compressional attenuation."""
    model: dict[str, Any] = {"model": "acoustic",
                             "compressional_speed_m_s": float(speed_m_s),
                             "density_g_cm3": float(density_g_cm3)}
    if attenuation_db_per_wavelength is not None:
        model["compressional_attenuation_db_per_wavelength"] = float(
            attenuation_db_per_wavelength)
    return model


def elastic_bottom(compressional_speed_m_s: float, shear_speed_m_s: float,
                   density_g_cm3: float,
                   compressional_attenuation_db_per_wavelength: float | None = None,
                   shear_attenuation_db_per_wavelength: float | None = None) -> dict[str, Any]:
    """Elastic half-space with compressional and shear waves."""
    model: dict[str, Any] = {"model": "elastic",
                             "compressional_speed_m_s": float(compressional_speed_m_s),
                             "shear_speed_m_s": float(shear_speed_m_s),
                             "density_g_cm3": float(density_g_cm3)}
    if compressional_attenuation_db_per_wavelength is not None:
        model["compressional_attenuation_db_per_wavelength"] = float(
            compressional_attenuation_db_per_wavelength)
    if shear_attenuation_db_per_wavelength is not None:
        model["shear_attenuation_db_per_wavelength"] = float(
            shear_attenuation_db_per_wavelength)
    return model


DepthInput = float | ArrayLike | Callable[[np.ndarray, np.ndarray], ArrayLike]


def bathymetry_block(x_m: ArrayLike, y_m: ArrayLike, depth_m: DepthInput,
                     bottom_model: Mapping[str, Any] | None = None,
                     water_density_g_cm3: float | None = None) -> dict[str, Any]:
    """The ``bathymetry`` record on the horizontal grid (x_m, y_m).

    Parameters
    ----------
    x_m, y_m : array_like
        Seabed grid axes (m), strictly increasing, at least 2 nodes each.
    depth_m : float, array_like or callable
        Seabed depth (m, positive down): a constant (flat seabed), an array
        of shape (nx, ny), or a function depth(X, Y) evaluated on the
        ``indexing="ij"`` mesh. Outside the grid the engine keeps the depth
        of the nearest edge.
    bottom_model : mapping, optional
        :func:`rigid_bottom` (default), :func:`fluid_bottom` or
        :func:`elastic_bottom`.
    water_density_g_cm3 : float, optional
        Water density (g/cm³); the engine's default is 1.0.

    Returns
    -------
    dict
        The record, ``z_bty_m`` row-major with y fastest.

    Raises
    ------
    ValueError
        An axis too short or not increasing, or depths of the wrong shape.
    """
    x = _axis(x_m, "bathymetry x_m", 2)
    y = _axis(y_m, "bathymetry y_m", 2)
    if callable(depth_m):
        gx, gy = np.meshgrid(x, y, indexing="ij")
        depth = np.asarray(depth_m(gx, gy), dtype=np.float64)
    else:
        depth = np.asarray(depth_m, dtype=np.float64)
    depth = np.broadcast_to(depth, (x.size, y.size)) if depth.ndim == 0 else depth
    if depth.shape != (x.size, y.size):
        raise ValueError(f"bathymetry: depth shape {depth.shape} is not (nx, ny) = "
                         f"{(x.size, y.size)}")
    block: dict[str, Any] = {"x_bty_m": _floats(x), "y_bty_m": _floats(y),
                             "z_bty_m": _floats(depth)}
    if water_density_g_cm3 is not None:
        block["water_density_g_cm3"] = float(water_density_g_cm3)
    block["bottom_model"] = dict(bottom_model) if bottom_model else rigid_bottom()
    return block


def plane_seabed(x_m: ArrayLike, y_m: ArrayLike, depth_at_origin_m: float, slope_x: float = 0.0,
                 slope_y: float = 0.0, min_depth_m: float = 0.0,
                 **kwargs: Any) -> dict[str, Any]:
    """A flat or sloping plane z = z0 + slope_x·x + slope_y·y (dimensionless
    slopes, dz/dx and dz/dy, positive when the seabed deepens along +x/+y),
    clipped at ``min_depth_m``. Extra keywords go to :func:`bathymetry_block`."""
    def depth(gx: np.ndarray, gy: np.ndarray) -> np.ndarray:
        return np.maximum(depth_at_origin_m + slope_x * gx + slope_y * gy, min_depth_m)
    return bathymetry_block(x_m, y_m, depth, **kwargs)


# ----------------------------------------------------------------------
# Source, receivers, beam

def beam_pattern(elevation_deg: ArrayLike, level_db: ArrayLike,
                 azimuth_deg: ArrayLike | None = None) -> dict[str, Any]:
    """A source beam pattern for :func:`source_block`.

    Parameters
    ----------
    elevation_deg : array_like
        Launch elevations of the table (deg, positive down), increasing.
    level_db : array_like
        Levels (dB) of shape (n_elevation,), or (n_azimuth, n_elevation)
        with ``azimuth_deg``; -inf is silence. The engine interpolates them
        linearly in dB and holds the end values beyond the table.
    azimuth_deg : array_like, optional
        Azimuths of the table (deg, from +y toward +x), increasing.

    Returns
    -------
    dict
        The ``beam_pattern`` record, -inf levels written as None (JSON has
        no infinity).

    Raises
    ------
    ValueError
        Levels of the wrong shape, NaN or +inf.
    """
    elevations = _floats(np.asarray(elevation_deg, dtype=np.float64).reshape(-1))
    levels = np.asarray(level_db, dtype=np.float64)
    expected = (len(elevations),) if azimuth_deg is None else (
        np.asarray(azimuth_deg).size, len(elevations))
    if levels.shape != expected:
        raise ValueError(f"beam_pattern: level_db shape {levels.shape} is not {expected}")
    if np.isnan(levels).any() or np.isposinf(levels).any():
        raise ValueError("beam_pattern: levels must be finite or -inf")
    pattern: dict[str, Any] = {
        "elevation_deg": elevations,
        "level_db": [None if np.isneginf(v) else float(v) for v in levels.reshape(-1)]}
    if azimuth_deg is not None:
        pattern["azimuth_deg"] = _floats(np.asarray(azimuth_deg, dtype=np.float64).reshape(-1))
    return pattern


def source_block(position_m: ArrayLike, freq_hz: ArrayLike, launch_elev_deg: ArrayLike,
                 launch_azim_deg: ArrayLike = (0.0,),
                 beam_pattern: Mapping[str, Any] | None = None) -> dict[str, Any]:
    """The ``source`` record.

    Parameters
    ----------
    position_m : array_like
        ``(x, y, z)`` of the source (m, z positive down).
    freq_hz : array_like
        Frequencies (Hz); may be empty.
    launch_elev_deg : array_like
        Launch elevations (deg, positive down, within [-90, 90]).
    launch_azim_deg : array_like, optional
        Launch azimuths (deg, from +y toward +x); by default one, along +y.
    beam_pattern : mapping, optional
        Source directivity (:func:`beam_pattern`) scaling each ray by the
        level in its launch direction; by default omnidirectional.

    Returns
    -------
    dict
        The record. One ray is launched for every (azimuth, elevation) pair;
        the field is normalised by the spacing of the first two angles of
        each list, so give evenly spaced fans.

    Raises
    ------
    ValueError
        A position that is not three numbers.
    """
    position = _floats(position_m)
    if len(position) != 3:
        raise ValueError(f"source: position needs 3 numbers, got {len(position)}")
    block: dict[str, Any] = {"position": position, "freq_hz": _floats(freq_hz),
                             "launch_elev_deg": _floats(launch_elev_deg),
                             "launch_azim_deg": _floats(launch_azim_deg)}
    if beam_pattern is not None:
        block["beam_pattern"] = dict(beam_pattern)
    return block


def grid_receivers(x_m: ArrayLike, y_m: ArrayLike, z_m: ArrayLike) -> dict[str, Any]:
    """Receivers at every (x, y, z) of three ascending axes (grid mode).

    Parameters
    ----------
    x_m, y_m, z_m : array_like
        Strictly increasing axes (m, z positive down).

    Returns
    -------
    dict
        The ``receivers`` record; the field has shape (F, nx, ny, nz).
    """
    return {"config_type": "grid", "x_rcvr_m": _floats(_axis(x_m, "receivers x_m")),
            "y_rcvr_m": _floats(_axis(y_m, "receivers y_m")),
            "z_rcvr_m": _floats(_axis(z_m, "receivers z_m"))}


def array_receivers(positions_m: ArrayLike) -> dict[str, Any]:
    """Receivers at a list of points (array mode).

    Parameters
    ----------
    positions_m : array_like
        Points ``(x, y, z)`` (m, z positive down), shape (N, 3) or anything
        that reshapes to it.

    Returns
    -------
    dict
        The ``receivers`` record; the field has shape (F, N, 1, 1).
    """
    pts = np.asarray(positions_m, dtype=np.float64).reshape(-1, 3)
    return {"config_type": "array", "x_rcvr_m": _floats(pts[:, 0]),
            "y_rcvr_m": _floats(pts[:, 1]), "z_rcvr_m": _floats(pts[:, 2])}


def polar_points(ranges_m: ArrayLike, bearings_deg: ArrayLike, depths_m: ArrayLike,
                 origin_m: Iterable[float] = (0.0, 0.0)) -> np.ndarray:
    """Points of a polar fan, shape (n_bearings·n_ranges·n_depths, 3).

    Bearing is measured from +y toward +x (the launch-azimuth convention), so
    bearing 0 lies along +y and 90 along +x. Order: bearing outermost, then
    range, depth fastest, so a field of these receivers reshapes to
    (F, n_bearings, n_ranges, n_depths).
    """
    x0, y0 = (float(v) for v in origin_m)
    b = np.radians(np.asarray(bearings_deg, dtype=np.float64).reshape(-1))
    r = np.asarray(ranges_m, dtype=np.float64).reshape(-1)
    z = np.asarray(depths_m, dtype=np.float64).reshape(-1)
    gb, gr, gz = np.meshgrid(b, r, z, indexing="ij")
    return np.stack([x0 + gr * np.sin(gb), y0 + gr * np.cos(gb), gz], axis=-1).reshape(-1, 3)


def polar_receivers(ranges_m: ArrayLike, bearings_deg: ArrayLike, depths_m: ArrayLike,
                    origin_m: Iterable[float] = (0.0, 0.0)) -> dict[str, Any]:
    """Array receivers on a polar fan around ``origin_m`` (see
    :func:`polar_points` for the order and the bearing convention)."""
    return array_receivers(polar_points(ranges_m, bearings_deg, depths_m, origin_m))


def beam_block(step_m: float, max_range_m: float, max_steps: int | None = None,
               integration_method: str = "rk2", store_ray_paths: bool = False,
               show_progress: bool = False, max_arrivals: int = 0,
               tl_mode: str | None = None, paraxial_time: bool = True,
               geometry: str | None = None) -> dict[str, Any]:
    """The ``beam`` record.

    Without ``max_steps`` it allows four times the straight-line step count:
    steps also end on sound-speed node planes, bathymetry node lines and at
    every boundary hit, so a ray takes more steps than range / step.
    ``max_arrivals`` > 0 asks for arrival lists of that many arrivals per
    receiver (the key is left out otherwise). ``tl_mode`` "incoherent" or
    "semicoherent" adds the incoherent intensity to the result (by default,
    "coherent", the pressure only). ``paraxial_time`` (on by default here,
    off in the engine) gives every receiver beside a beam's axis the travel
    time of its curved wave front and keeps the whole Gaussian: the same
    accuracy from far coarser fans. ``geometry`` "2d" makes every launch
    azimuth a vertical slice whose beams are summed over the azimuths around
    it, for receivers in the slices' planes (``polar_receivers`` on the
    launched bearings places them); "3d" or None (the key left out) is the
    full fan.
    """
    if max_steps is None:
        max_steps = 4 * math.ceil(max_range_m / step_m) + 100
    beam: dict[str, Any] = {"step_m": float(step_m), "max_steps": int(max_steps),
                            "max_range_m": float(max_range_m),
                            "store_ray_paths": bool(store_ray_paths),
                            "show_progress": bool(show_progress),
                            "integration_method": str(integration_method),
                            "paraxial_time": bool(paraxial_time)}
    if max_arrivals:
        beam["max_arrivals"] = int(max_arrivals)
    if tl_mode is not None:
        beam["tl_mode"] = str(tl_mode)
    if geometry is not None:
        beam["geometry"] = str(geometry)
    return beam


def make_config(ssp: Mapping[str, Any], bathymetry: Mapping[str, Any],
                source: Mapping[str, Any], receivers: Mapping[str, Any],
                beam: Mapping[str, Any], **extra: Any) -> dict[str, Any]:
    """Assemble the five records in schema order. ``extra`` keys (a
    ``comment``, say) are kept; the module ignores them with a warning.
    Impossible inputs (see :func:`~velmtools.checks.config_errors`) raise
    one ValueError listing them; likely mistakes (see
    :func:`~velmtools.checks.check_config`) are warned about as
    :class:`~velmtools.VelmtoolsWarning`."""
    cfg = {"ssp": dict(ssp), "bathymetry": dict(bathymetry), "source": dict(source),
           "receivers": dict(receivers), "beam": dict(beam)}
    cfg.update(extra)
    raise_errors(config_errors(cfg))
    warn_mistakes(check_config(cfg), stacklevel=2)
    return cfg


def n_rays(config: Mapping[str, Any]) -> int:
    """Number of rays a configuration launches: azimuths × elevations."""
    src = config["source"]
    return len(src["launch_azim_deg"]) * len(src["launch_elev_deg"])


def n_receivers(config: Mapping[str, Any]) -> int:
    rc = config["receivers"]
    if rc.get("config_type") == "array":
        return len(rc["x_rcvr_m"])
    return len(rc["x_rcvr_m"]) * len(rc["y_rcvr_m"]) * len(rc["z_rcvr_m"])
