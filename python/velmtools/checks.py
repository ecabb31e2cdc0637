"""Mistakes in a configuration or a result, caught before they cost a run.

Two kinds. Impossible inputs (:func:`config_errors`): list lengths that do
not fit their grid (the module stops on them with ``velm.FatalError``,
which ``except Exception`` misses), a seabed above the sea surface, a sound
speed or density that no water or sediment has. :func:`raise_errors`
raises them together as one ValueError, each with its fix; with ``strict``
an unknown key (a typo inside ``bottom_model`` included, which the module
drops without a word) is one of them.

Likely mistakes (:func:`check_config`): valid but almost never meant, such as
a receiver axis out of order (the field search bisects each axis, so
receivers are silently missed), a sound speed in km/s in the seabed, a
source in the seabed, a launch fan that points away from every receiver,
angles in radians, receivers in kilometres. After a run
(:func:`check_result`), receivers in the water that no beam reached come
back as exact zeros, and full arrival lists may have dropped arrivals. Each
finding is one message that names the key and the likely cause;
:func:`warn_mistakes` issues them as :class:`~velmtools.VelmtoolsWarning`,
which users can filter like any Python warning. A malformed configuration
is left for the module to report: these checks skip what they cannot read.
"""

from __future__ import annotations

import difflib
import warnings
from typing import Any, Mapping

import numpy as np

from ._warnings import VelmtoolsWarning
from .rays import Seabed

# Densities above this are impossible in water or sediment (sea water is
# 1.02 g/cm³, the densest sediments and rocks stay below 3): kg/m³.
MAX_DENSITY_G_CM3 = 10.0
# Sound in water, fresh or salt, from freezing to hot vents and at any depth,
# runs at 1400–1600 m/s; outside these bounds it is km/s or a typo.
MIN_WATER_SPEED_M_S = 300.0
MAX_WATER_SPEED_M_S = 2000.0
# No sediment carries compressional waves slower than sound in air does.
MIN_SEABED_SPEED_M_S = 300.0
# Seabed speeds above this are almost surely a typo or cm/s (sediments and
# rock reach about 6000 m/s); possible, so only warned about.
MAX_SPEED_M_S = 10_000.0
# Angles that give radians away (with round degrees as radians): a fan at
# least this wide (29° as radians) of at least this many angles.
RADIAN_SPAN = 0.5
RADIAN_MIN_ANGLES = 3
# Receivers all closer to the source than beam.max_range_m / KM_RATIO, in a
# run of at least KM_MIN_RANGE_M, were almost surely given in kilometres.
KM_RATIO = 200.0
KM_MIN_RANGE_M = 1000.0
# A receiver bearing counts as covered by the launch fan within this many
# azimuth spacings of a launched azimuth (the beams' azimuthal footprint).
FAN_REACH_SPACINGS = 2.0
# A point counts as below the seabed only deeper than this past it, metres:
# receivers placed on a seabed that a smooth function only approaches (a
# Gaussian seamount's tail) are not mistakes.
SEABED_MARGIN_M = 1.0
# A single launch azimuth has this spacing (the engine's convention), degrees.
LONE_ANGLE_SPACING_DEG = 1.0


# The keys of every record (dotted path of the record, "" for the top),
# those of the reference of velm.run_simulation; a test holds them together.
KNOWN_KEYS: dict[str, tuple[str, ...]] = {
    "": ("ssp", "bathymetry", "source", "receivers", "beam"),
    "ssp": ("x_ssp_m", "y_ssp_m", "z_ssp_m", "c_m_s", "absorption"),
    "ssp.absorption": ("model", "temperature_c", "salinity_ppt", "ph", "depth_m"),
    "bathymetry": ("x_bty_m", "y_bty_m", "z_bty_m", "water_density_g_cm3", "bottom_model"),
    "bathymetry.bottom_model": ("model", "compressional_speed_m_s", "density_g_cm3",
                                "compressional_attenuation_db_per_wavelength",
                                "shear_speed_m_s", "shear_attenuation_db_per_wavelength"),
    "source": ("position", "freq_hz", "launch_elev_deg", "launch_azim_deg", "beam_pattern"),
    "source.beam_pattern": ("elevation_deg", "level_db", "azimuth_deg"),
    "receivers": ("config_type", "x_rcvr_m", "y_rcvr_m", "z_rcvr_m"),
    "beam": ("step_m", "max_steps", "max_range_m", "store_ray_paths", "show_progress",
             "atomic_progress_counter", "integration_method", "max_arrivals", "tl_mode",
             "paraxial_time", "geometry"),
}
# The module drops unknown keys here without a warning.
SILENT_RECORDS = ("bathymetry.bottom_model",)


def config_errors(config: Mapping[str, Any], strict: bool = False) -> list[str]:
    """Impossible inputs in a configuration, one message each with its fix,
    in record order: list lengths that do not fit their grid, a seabed
    above the sea surface, sound speeds and densities that no water or
    sediment has and, with ``strict``, unknown keys."""
    ssp = _record(config, "ssp")
    bty = _record(config, "bathymetry")
    model = _record(bty, "bottom_model")
    messages = _unknown_keys(config, "error") if strict else []
    messages += _grid_counts(ssp, "ssp", ("x_ssp_m", "y_ssp_m", "z_ssp_m"), "c_m_s",
                             "one speed per grid node, z fastest")
    messages += _grid_counts(bty, "bathymetry", ("x_bty_m", "y_bty_m"), "z_bty_m",
                             "one depth per grid node, y fastest")
    messages += _array_counts(_record(config, "receivers"))
    messages += _seabed_above_surface(bty, _floats(_record(config, "source"), "position"))
    messages += _water_speeds(_floats(ssp, "c_m_s"))
    low = _floats(model, "compressional_speed_m_s")
    if (low is not None and low.size and np.all(np.isfinite(low))
            and low.min() < MIN_SEABED_SPEED_M_S):
        messages.append(f"bathymetry.bottom_model.compressional_speed_m_s: {low.min():g} m/s "
                        f"is slower than sound in any sediment (below "
                        f"{MIN_SEABED_SPEED_M_S:g} m/s); if it is in km/s, multiply it by 1000")
    for name, values in (("bathymetry.water_density_g_cm3", _floats(bty, "water_density_g_cm3")),
                         ("bathymetry.bottom_model.density_g_cm3",
                          _floats(model, "density_g_cm3"))):
        if values is not None and values.size == 1 and values[0] > MAX_DENSITY_G_CM3:
            rho = float(values[0])
            messages.append(f"{name}: {rho:g} g/cm³ is denser than any water or sediment "
                            f"(above {MAX_DENSITY_G_CM3:g}); if it is in kg/m³, divide it by "
                            f"1000 ({rho / 1000:g} g/cm³)")
    return messages


def raise_errors(messages: list[str]) -> None:
    """Raise one ValueError listing every message, one per line."""
    if messages:
        raise ValueError("invalid configuration:\n" + "\n".join(messages))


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
    model = _record(bty, "bottom_model")
    # Slow seabeds are errors (config_errors); a low shear speed is physical
    # (soft mud). Only the upper bound is a likely mistake.
    for key in ("compressional_speed_m_s", "shear_speed_m_s"):
        messages += _fast_speeds(_floats(model, key), f"bathymetry.bottom_model.{key}")
    messages += _unknown_keys(config, "warning")
    messages += _radian_angles(src)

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
            messages += _kilometres(points, position, _floats(_record(config, "beam"),
                                                              "max_range_m"))
    return messages


def check_result(result: Any, config: Mapping[str, Any] | None = None) -> list[str]:
    """Messages about a finished run: receivers in the water that no beam
    reached (they read zero pressure), with how many and where, and arrival
    lists that reached ``beam.max_arrivals``.

    Only receivers beyond the rays' reach count: those with no reached
    receiver at least as far from the source on their bearing (a fan or a
    range that stops short). Unreached receivers between reached ones on
    their bearing are shadow zones, which ray theory predicts; the message
    gives their number but they alone raise nothing.
    """
    return _unreached(result, config) + _full_arrival_lists(result)


def _full_arrival_lists(result: Any) -> list[str]:
    """A message when arrival lists reached ``beam.max_arrivals``: weaker
    arrivals may have been dropped there, and those lists then no longer sum
    to the pressure."""
    arrivals = getattr(result, "arrivals", None)
    if arrivals is None or not arrivals.full().any():
        return []
    full = int(np.count_nonzero(arrivals.full()))
    return [f"result: the arrival lists of {full} of {arrivals.count.size} receivers are "
            f"full (beam.max_arrivals = {arrivals.max_arrivals}): weaker arrivals may have "
            f"been dropped there, and those lists then no longer sum to the pressure; "
            f"raise beam.max_arrivals to keep them"]


def _unreached(result: Any, config: Mapping[str, Any] | None) -> list[str]:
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


def _fast_speeds(values: np.ndarray | None, name: str) -> list[str]:
    if values is None or values.size == 0 or not np.all(np.isfinite(values)):
        return []
    high = float(values.max())
    if high <= MAX_SPEED_M_S:
        return []
    return [f"{name}: {high:g} m/s is above {MAX_SPEED_M_S:,.0f} m/s. Likely cause: a typo "
            f"or a speed in another unit (cm/s); the expected unit is m/s"]


def _water_speeds(values: np.ndarray | None) -> list[str]:
    if values is None or values.size == 0 or not np.all(np.isfinite(values)):
        return []
    low, high = float(values.min()), float(values.max())
    out = []
    if low < MIN_WATER_SPEED_M_S:
        out.append(f"ssp.c_m_s: {low:g} m/s is slower than sound in any water (below "
                   f"{MIN_WATER_SPEED_M_S:g} m/s); if the speeds are in km/s, multiply them "
                   f"by 1000")
    if high > MAX_WATER_SPEED_M_S:
        out.append(f"ssp.c_m_s: {high:g} m/s is faster than sound in any water (above "
                   f"{MAX_WATER_SPEED_M_S:g} m/s; sea water carries it at 1400–1600 m/s); "
                   f"correct the typo or the unit")
    return out


def _grid_counts(block: Mapping[str, Any], record: str, axes: tuple[str, ...], key: str,
                 layout: str) -> list[str]:
    """Axes of fewer than two nodes, and values that do not fill the grid."""
    lengths = [_floats(block, axis) for axis in axes]
    values = _floats(block, key)
    out = [f"{record}.{axis}: {axis_values.size} node(s); every grid axis needs at least 2"
           for axis, axis_values in zip(axes, lengths)
           if axis_values is not None and axis_values.size < 2]
    if out or values is None or any(v is None for v in lengths):
        return out
    sizes = [v.size for v in lengths if v is not None]
    expected = int(np.prod(sizes))
    if values.size != expected:
        grid = " × ".join(str(n) for n in sizes)
        out.append(f"{record}.{key}: {values.size} values given, but the {grid} grid of "
                   f"{', '.join(axes)} needs {expected}: {layout}")
    return out


def _array_counts(rcv: Mapping[str, Any]) -> list[str]:
    if rcv.get("config_type") != "array":
        return []
    sizes = [_floats(rcv, key) for key in ("x_rcvr_m", "y_rcvr_m", "z_rcvr_m")]
    if any(v is None for v in sizes):
        return []
    counts = [v.size for v in sizes if v is not None]
    if len(set(counts)) == 1:
        return []
    return [f"receivers: x_rcvr_m, y_rcvr_m and z_rcvr_m have {counts[0]}, {counts[1]} and "
            f"{counts[2]} values; array receivers need one of each per point"]


def _seabed_above_surface(bty: Mapping[str, Any], position: np.ndarray | None) -> list[str]:
    """A seabed above the sea surface: the module would make its depths
    positive, turning land into water or elevations into a seabed."""
    depth = _floats(bty, "z_bty_m")
    if depth is None or depth.size == 0 or not np.all(np.isfinite(depth)) or depth.min() >= 0:
        return []
    bed = _seabed(bty)
    under_source = (float(bed.depth_at(position[0], position[1]))
                    if bed is not None and position is not None and position.size == 3 else None)
    above = np.count_nonzero(depth < 0)
    if depth.max() <= 0 or (under_source is not None and under_source < 0):
        where = (f"{-under_source:g} m above the sea surface under the source"
                 if under_source is not None and under_source < 0 else "above the sea surface")
        depths = (f"depth {depth.min():g} m everywhere" if depth.min() == depth.max()
                  else f"depths {depth.min():g} to {depth.max():g} m")
        return [f"bathymetry.z_bty_m: the seabed lies {where} ({depths}; z is positive "
                f"down); these look like elevations (positive up): negate the elevation to "
                f"give depths"]
    return [f"bathymetry.z_bty_m: {above} of {depth.size} depths are negative (down to "
            f"{depth.min():g} m): a seabed above the sea surface, which velm would turn into "
            f"water that deep; for land, clip the depths at 0 (numpy.maximum(z, 0))"]


def _unknown_keys(config: Mapping[str, Any], kind: str) -> list[str]:
    """Keys that no record knows: as errors ("error", every record) or as
    warnings ("warning", the records whose unknown keys the module drops
    without a word)."""
    out = []
    for path, known in KNOWN_KEYS.items():
        if kind == "warning" and path not in SILENT_RECORDS:
            continue
        block: Any = config
        for part in filter(None, path.split(".")):
            block = block.get(part) if isinstance(block, Mapping) else None
        if not isinstance(block, Mapping):
            continue
        for key in block:
            if key in known:
                continue
            name = f"{path}.{key}" if path else str(key)
            close = difflib.get_close_matches(str(key), known, n=1)
            guess = f"`{close[0]}`" if close else f"one of {', '.join(known)}"
            if kind == "error":
                out.append(f"{name}: unknown key; did you mean {guess}?")
            else:
                out.append(f"{name}: unknown key, which velm drops without a warning (the "
                           f"seabed then lacks it). Likely cause: a typo of {guess}")
    return out


def _radian_angles(src: Mapping[str, Any]) -> list[str]:
    """Launch fans whose numbers give radians away: inside ±π/2 (elevation)
    or ±2π (azimuth), at least RADIAN_SPAN wide, with ends and spacing that
    are round numbers of degrees only when read as radians (np.radians of a
    fan in whole degrees)."""
    out = []
    for key, limit in (("launch_elev_deg", np.pi / 2), ("launch_azim_deg", 2 * np.pi)):
        angles = _floats(src, key)
        if (angles is None or angles.size < RADIAN_MIN_ANGLES
                or not np.all(np.isfinite(angles)) or np.abs(angles).max() > limit + 1e-9
                or np.ptp(angles) < RADIAN_SPAN):
            continue
        marks = np.array([angles.min(), angles.max(), abs(angles[1] - angles[0])])
        if _whole(np.degrees(marks), 0.1) and not _whole(marks, 0.01):
            lo, hi, step = np.degrees(marks)
            out.append(f"source.{key}: the fan runs from {marks[0]:g} to {marks[1]:g} in "
                       f"steps of {marks[2]:g}, as radians the round {lo:.6g}° to {hi:.6g}° "
                       f"in steps of {step:.6g}°. Likely cause: radians; give degrees "
                       f"(numpy.degrees)")
    return out


def _whole(values: np.ndarray, unit: float) -> bool:
    """Every value a whole multiple of ``unit``, up to float rounding."""
    ratio = values / unit
    return bool(np.all(np.abs(ratio - np.round(ratio)) < 1e-4))


def _kilometres(points: np.ndarray, position: np.ndarray,
                max_range: np.ndarray | None) -> list[str]:
    if max_range is None or max_range.size != 1 or not max_range[0] >= KM_MIN_RANGE_M:
        return []
    reach = float(np.max(np.hypot(points[:, 0] - position[0], points[:, 1] - position[1])))
    if not 0.0 < reach < max_range[0] / KM_RATIO:
        return []
    return [f"receivers: every receiver lies within {reach:g} m of the source horizontally, "
            f"while beam.max_range_m is {max_range[0]:g} m. Likely cause: coordinates in "
            f"kilometres; the expected unit is metres (multiply by 1000)"]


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
