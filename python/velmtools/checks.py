"""Likely mistakes in a configuration or a result, caught before they cost a run.

The module accepts some configurations that are valid but almost never
meant: a receiver axis out of order (the field search bisects each axis,
so receivers are silently missed), a density in kg/m³ where g/cm³ is
expected, a sound speed in km/s, a source in the seabed, a launch fan that
points away from every receiver. After a run, receivers in the water that
no beam reached come back as exact zeros. Each finding is one message that
names the key and the likely cause; :func:`warn_mistakes` issues them as
:class:`~velmtools.VelmtoolsWarning`, which users can filter like any
Python warning. A malformed configuration is left for the module to report:
these checks skip what they cannot read.
"""

from __future__ import annotations

import warnings
from typing import Any, Mapping

import numpy as np

from ._warnings import VelmtoolsWarning
from .rays import Seabed

# Densities above this are almost surely kg/m³ (sea water is 1.02 g/cm³, the
# densest sediments and rocks stay below 3).
MAX_DENSITY_G_CM3 = 10.0
# Sound and compressional speeds outside this range are almost surely km/s
# or a typo (water 1400–1600 m/s, sediments and rock up to about 6000).
MIN_SPEED_M_S = 100.0
MAX_SPEED_M_S = 10_000.0
# A receiver bearing counts as covered by the launch fan within this many
# azimuth spacings of a launched azimuth (the beams' azimuthal footprint).
FAN_REACH_SPACINGS = 2.0
# A point counts as below the seabed only deeper than this past it, metres:
# receivers placed on a seabed that a smooth function only approaches (a
# Gaussian seamount's tail) are not mistakes.
SEABED_MARGIN_M = 1.0
# A single launch azimuth has this spacing (the engine's convention), degrees.
LONE_ANGLE_SPACING_DEG = 1.0


def check_config(config: Mapping[str, Any]) -> list[str]:
    """Messages about likely mistakes in a configuration, in record order."""
    messages: list[str] = []
    ssp = _record(config, "ssp")
    bty = _record(config, "bathymetry")
    src = _record(config, "source")
    rcv = _record(config, "receivers")
    for name, block, keys in (("ssp", ssp, ("x_ssp_m", "y_ssp_m", "z_ssp_m")),
                              ("bathymetry", bty, ("x_bty_m", "y_bty_m"))):
        for key in keys:
            messages += _ascending(block, key, f"{name}.{key}",
                                   "the grid's cell search assumes ascending nodes")
    messages += _speeds(_floats(ssp, "c_m_s"), "ssp.c_m_s")
    model = _record(bty, "bottom_model")
    messages += _speeds(_floats(model, "compressional_speed_m_s"),
                        "bathymetry.bottom_model.compressional_speed_m_s")
    # A low shear speed is physical (soft mud); only the upper bound applies.
    messages += _speeds(_floats(model, "shear_speed_m_s"),
                        "bathymetry.bottom_model.shear_speed_m_s", lower=False)
    messages += _density(_floats(bty, "water_density_g_cm3"),
                         "bathymetry.water_density_g_cm3")
    messages += _density(_floats(model, "density_g_cm3"),
                         "bathymetry.bottom_model.density_g_cm3")

    grid = rcv.get("config_type") == "grid"
    if grid:
        for key in ("x_rcvr_m", "y_rcvr_m", "z_rcvr_m"):
            messages += _ascending(rcv, key, f"receivers.{key}",
                                   "the field search bisects each receiver axis, so "
                                   "receivers are silently missed")
    bed = _seabed(bty)
    position = _floats(src, "position")
    if position is not None and position.size == 3:
        messages += _source_depth(position, bed)
    points = _receiver_points(rcv)
    if points is not None and points.size:
        messages += (_grid_depths(rcv, bed) if grid else _array_depths(points, bed))
        if position is not None and position.size == 3:
            messages += _fan_bearings(src, position, points)
    return messages


def check_result(result: Any, config: Mapping[str, Any] | None = None) -> list[str]:
    """Messages about a finished run: receivers in the water that no beam
    reached (they read zero pressure), with how many and where.

    Only receivers beyond the rays' reach count: those with no reached
    receiver at least as far from the source on their bearing (a fan or a
    range that stops short). Unreached receivers between reached ones on
    their bearing are shadow zones, which ray theory predicts; the message
    gives their number but they alone raise nothing.
    """
    reached = np.asarray(result.reached()).reshape(-1)
    points = np.asarray(result.receiver_points(), dtype=np.float64).reshape(-1, 3)
    in_water = points[:, 2] >= 0.0
    bed = _seabed(_record(config or {}, "bathymetry"))
    if bed is not None:
        in_water &= points[:, 2] <= bed.depth_at(points[:, 0], points[:, 1])
    missed = ~reached & in_water
    src = _floats(_record(config or {}, "source"), "position")
    origin = src[:2] if src is not None and src.size == 3 else np.zeros(2)
    beyond = missed & _beyond_reach(points, reached, origin)
    if not beyond.any():
        return []
    shadows = np.count_nonzero(missed & ~beyond)
    text = (f"result: {np.count_nonzero(beyond)} of {np.count_nonzero(in_water)} receivers "
            f"in the water were reached by no beam and read zero pressure "
            f"({_extent(points[beyond])}), farther out on their bearing than any reached "
            f"receiver")
    if shadows:
        text += f" ({shadows} more lie in shadow zones between reached receivers)"
    return [f"{text}; {_missed_cause(points[beyond], config)}"]


def _beyond_reach(points: np.ndarray, reached: np.ndarray, origin: np.ndarray) -> np.ndarray:
    """True where no reached receiver on the same bearing (1° bins) lies at
    the same or a longer horizontal range from ``origin``."""
    dx, dy = points[:, 0] - origin[0], points[:, 1] - origin[1]
    r = np.hypot(dx, dy)
    # Receivers straight above or below the source share one bin of their own.
    bins = np.where(r > 1.0, np.round(np.degrees(np.arctan2(dx, dy))) % 360, -1).astype(int)
    farthest = np.full(362, -np.inf)
    np.maximum.at(farthest, bins[reached] + 1, r[reached])
    return r > farthest[bins + 1]


def warn_mistakes(messages: list[str], stacklevel: int = 2) -> None:
    """Issue each message as a :class:`VelmtoolsWarning` (``stacklevel`` as
    for :func:`warnings.warn`, counted from the caller of this function)."""
    for message in messages:
        warnings.warn(message, VelmtoolsWarning, stacklevel=stacklevel + 1)


# ----------------------------------------------------------------------
# Individual checks

def _ascending(block: Mapping[str, Any], key: str, name: str, why: str) -> list[str]:
    values = _floats(block, key)
    if values is None or values.size < 2:
        return []
    bad = np.flatnonzero(np.diff(values) <= 0)
    if bad.size == 0:
        return []
    k = int(bad[0])
    return [f"{name}: not strictly ascending ({values[k]:g} is followed by "
            f"{values[k + 1]:g}); {why}. Likely cause: an axis written in "
            f"reverse or with a repeated value; sort it"]


def _speeds(values: np.ndarray | None, name: str, lower: bool = True) -> list[str]:
    if values is None or values.size == 0 or not np.all(np.isfinite(values)):
        return []
    out = []
    low, high = float(values.min()), float(values.max())
    if lower and low < MIN_SPEED_M_S:
        out.append(f"{name}: {low:g} m/s is below {MIN_SPEED_M_S:g} m/s. Likely cause: "
                   f"a speed in km/s; the expected unit is m/s")
    if high > MAX_SPEED_M_S:
        out.append(f"{name}: {high:g} m/s is above {MAX_SPEED_M_S:,.0f} m/s. Likely cause: "
                   f"a typo or a speed in another unit (cm/s); the expected unit is m/s")
    return out


def _density(values: np.ndarray | None, name: str) -> list[str]:
    if values is None or values.size != 1 or not values[0] > MAX_DENSITY_G_CM3:
        return []
    rho = float(values[0])
    return [f"{name}: {rho:g} is above {MAX_DENSITY_G_CM3:g}. Likely cause: a density "
            f"in kg/m³ ({rho:g} kg/m³ = {rho / 1000:g} g/cm³); the expected unit is g/cm³"]


def _source_depth(position: np.ndarray, bed: Seabed | None) -> list[str]:
    x, y, z = (float(v) for v in position)
    if z < 0.0:
        return [f"source.position: depth {z:g} m is above the sea surface. Likely cause: "
                f"a height instead of a depth (z is positive down)"]
    if bed is not None:
        floor = float(bed.depth_at(x, y))
        if z > floor + SEABED_MARGIN_M:
            return [f"source.position: depth {z:g} m is below the seabed ({floor:g} m at "
                    f"the source). Likely cause: a depth past the seabed or a position "
                    f"outside the intended area"]
    return []


def _grid_depths(rcv: Mapping[str, Any], bed: Seabed | None) -> list[str]:
    """Grid receivers: a rectangular grid over a sloping seabed always has
    some points in the sediment (drawn as such); only whole depth levels
    above the surface or below the seabed everywhere are mistakes."""
    x, y, z = (_floats(rcv, k) for k in ("x_rcvr_m", "y_rcvr_m", "z_rcvr_m"))
    if x is None or y is None or z is None:
        return []
    out = []
    above = z[z < 0.0]
    if above.size:
        out.append(f"receivers.z_rcvr_m: {above.size} depth(s) above the sea surface "
                   f"(from {above.min():g} m). Likely cause: heights instead of depths "
                   f"(z is positive down)")
    if bed is not None and x.size and y.size:
        deepest = float(bed.depth_at(*np.meshgrid(x, y, indexing="ij")).max())
        below = z[z > deepest + SEABED_MARGIN_M]
        if below.size:
            out.append(f"receivers.z_rcvr_m: {below.size} depth(s) from {below.min():g} m "
                       f"lie below the seabed under every receiver (deepest seabed "
                       f"{deepest:g} m) and get no field. Likely cause: a depth axis "
                       f"longer than the water column")
    return out


def _array_depths(points: np.ndarray, bed: Seabed | None) -> list[str]:
    """Array receivers are placed one by one, so any of them in the air or
    in the seabed is a mistake."""
    out = []
    above = points[:, 2] < 0.0
    if above.any():
        out.append(f"receivers: {np.count_nonzero(above)} of {len(points)} receivers lie "
                   f"above the sea surface ({_extent(points[above])}). Likely cause: "
                   f"heights instead of depths (z is positive down)")
    if bed is not None:
        below = points[:, 2] > bed.depth_at(points[:, 0], points[:, 1]) + SEABED_MARGIN_M
        if below.any():
            out.append(f"receivers: {np.count_nonzero(below)} of {len(points)} receivers "
                       f"lie below the seabed ({_extent(points[below])}) and get no "
                       f"field. Likely cause: depths past the seabed or points outside "
                       f"the intended area")
    return out


def _fan_bearings(src: Mapping[str, Any], position: np.ndarray,
                  points: np.ndarray) -> list[str]:
    azimuths = _floats(src, "launch_azim_deg")
    if azimuths is None or azimuths.size == 0 or not np.all(np.isfinite(azimuths)):
        return []
    dx, dy = points[:, 0] - position[0], points[:, 1] - position[1]
    away = np.hypot(dx, dy) > 0.0
    if not away.any():  # receivers straight above or below: any azimuth serves
        return []
    spacing = (abs(azimuths[1] - azimuths[0]) if azimuths.size > 1
               else LONE_ANGLE_SPACING_DEG)
    reach = FAN_REACH_SPACINGS * max(spacing, 1e-9)
    bearings = np.degrees(np.arctan2(dx[away], dy[away]))
    # Angular distance from each bearing to the nearest launched azimuth, on
    # the circle: the sorted fan with its ends repeated one turn away.
    fan = np.sort((azimuths + 180.0) % 360.0 - 180.0)
    ring = np.concatenate([[fan[-1] - 360.0], fan, [fan[0] + 360.0]])
    i = np.searchsorted(ring, bearings)
    nearest = np.minimum(bearings - ring[i - 1], ring[i] - bearings)
    if nearest.min() <= reach:
        return []
    return [f"source.launch_azim_deg: the fan ({azimuths.min():g}° to {azimuths.max():g}°) "
            f"misses the bearing of every receiver ({bearings.min():g}° to "
            f"{bearings.max():g}° from the source, measured from +y toward +x); no beam "
            f"will reach them. Likely cause: azimuths measured from +x, or in radians"]


def _missed_cause(where: np.ndarray, config: Mapping[str, Any] | None) -> str:
    src = _floats(_record(config or {}, "source"), "position")
    max_range = _floats(_record(config or {}, "beam"), "max_range_m")
    if src is not None and src.size == 3 and max_range is not None and max_range.size == 1:
        far = np.count_nonzero(np.linalg.norm(where - src, axis=1) > max_range[0])
        if far:
            return (f"likely cause: {far} of them lie farther than beam.max_range_m = "
                    f"{max_range[0]:g} m from the source")
    return ("likely cause: the launch fan's elevations or azimuths do not cover them, "
            "or beam.max_steps ends the rays early")


# ----------------------------------------------------------------------
# Reading a configuration that may be incomplete

def _record(config: Mapping[str, Any], key: str) -> Mapping[str, Any]:
    block = config.get(key) if isinstance(config, Mapping) else None
    return block if isinstance(block, Mapping) else {}


def _floats(block: Mapping[str, Any], key: str) -> np.ndarray | None:
    value = block.get(key)
    if value is None or isinstance(value, (str, bool)):
        return None
    try:
        return np.asarray(value, dtype=np.float64).reshape(-1)
    except (TypeError, ValueError):
        return None


def _seabed(bty: Mapping[str, Any]) -> Seabed | None:
    try:
        bed = Seabed.from_config(bty)
        bed.depth_at(0.0, 0.0)
    except (KeyError, TypeError, ValueError):
        return None
    return bed


def _receiver_points(rcv: Mapping[str, Any]) -> np.ndarray | None:
    x, y, z = (_floats(rcv, k) for k in ("x_rcvr_m", "y_rcvr_m", "z_rcvr_m"))
    if x is None or y is None or z is None:
        return None
    if rcv.get("config_type") == "array":
        if not x.size == y.size == z.size:
            return None
        return np.column_stack([x, y, z])
    if rcv.get("config_type") == "grid":
        gx, gy, gz = np.meshgrid(x, y, z, indexing="ij")
        return np.stack([gx, gy, gz], axis=-1).reshape(-1, 3)
    return None


def _extent(points: np.ndarray) -> str:
    def span(values: np.ndarray, scale: float) -> str:
        lo, hi = values.min() / scale, values.max() / scale
        return f"{lo:g}" if lo == hi else f"{lo:g} to {hi:g}"
    return (f"x {span(points[:, 0], 1000)} km, y {span(points[:, 1], 1000)} km, "
            f"z {span(points[:, 2], 1)} m")
