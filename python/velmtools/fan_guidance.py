"""Launch fans fine enough for a stated accuracy.

A Gaussian-beam sum samples the field with one beam per launch direction.
Its error depends almost only on the phase spread of the neighbouring beams
at a receiver, X = k·r·Δ²/2 (k the largest wavenumber of the run, r the
longest path, Δ the launch spacing in radians). With ``beam.paraxial_time``
each beam carries its wave front's curvature and the error stays small up to
far larger X. The limits below come from the convergence study of
``bench/convergence_study.py`` (free field, Lloyd's mirror and a shelf
waveguide at 100 Hz out to 5 km; table in the README): for each accuracy,
the largest X at which the median |TL error| of every case stayed within it.

    proposal = propose_fan(config, accuracy_db=0.5)
    config = apply_fan(config, proposal)

Limit: the reference cases are isovelocity, and the limits hold there.
Refracting water converges too (at every reflection a beam takes the
curvature of the reflected wave, docs/reflection-curvature.md), but more
slowly with the spacing, the more so where the profile bends sharply, so a
proposal is optimistic there: the summer shelf example (a smooth thermocline,
100 Hz out to 5 km) differs from the same run at half the spacing by a
median 1.1 dB at the 0.5° proposed for 0.15 dB, and by 0.64 dB at 0.25°;
the refracting shelf of ``bench/refracting_shelf.py`` (250 Hz, 10 km) moves
by 0.1 dB from 0.1° to 0.05° and matches its normal-mode field within a
median 2.2 dB. Check such runs against a run at half the spacing
(``bench/example_convergence.py`` does this for the bundled examples).
"""

from __future__ import annotations

import copy
import math
from dataclasses import dataclass
from typing import Any, Mapping

import numpy as np

from .checks import _receiver_points as _checked_points

# (median |TL error| in dB, largest X = k r Δ² / 2 at which every reference
# case stayed within it), finest accuracy first. From the convergence study
# at 100 Hz out to 5 km, where X is 0.02, 0.08, 0.32 and 1.28 at spacings of
# 0.25, 0.5, 1 and 2 degrees; the shelf waveguide sets every limit (at
# X = 0.32 it reads 0.505 dB against its own 0.125 degree run, which is
# itself some 0.03 dB off: within the limit's rounding).
PARAXIAL_SPREAD_LIMITS: tuple[tuple[float, float], ...] = ((0.05, 0.02), (0.15, 0.08),
                                                           (0.5, 0.32))
AXIS_SPREAD_LIMITS: tuple[tuple[float, float], ...] = ((0.1, 0.005), (0.25, 0.02),
                                                       (1.5, 0.08))
# Coarsest spacing ever proposed: beams wider than this describe the wave
# front poorly near the source whatever the frequency.
MAX_SPACING_DEG = 2.0
# Steepest launch elevation proposed for paths with one reflection.
MAX_ELEVATION_DEG = 80.0
# Beams reach four spacings beside their axis; the fan goes one further.
MARGIN_SPACINGS = 5
# Fluid and elastic seabeds reflect almost fully up to their critical grazing
# angle; the fan reaches this far past it.
CRITICAL_ANGLE_MARGIN_DEG = 5.0


@dataclass(frozen=True)
class FanProposal:
    """Launch fans for ``source.launch_elev_deg`` and ``launch_azim_deg``
    (degrees), the spacing they use and the accuracy they are meant for."""
    launch_elev_deg: list[float]
    launch_azim_deg: list[float]
    spacing_deg: float
    accuracy_db: float
    paraxial_time: bool


def spread_limit(accuracy_db: float, paraxial_time: bool = True) -> float:
    """Largest phase spread X = k r Δ² / 2 (rad) whose median TL error stays
    within ``accuracy_db`` on the reference cases. Accuracies between two
    studied ones take the finer one's limit; finer than the finest studied
    accuracy raise ValueError."""
    table = PARAXIAL_SPREAD_LIMITS if paraxial_time else AXIS_SPREAD_LIMITS
    usable = [limit for accuracy, limit in table if accuracy <= accuracy_db]
    if not usable:
        raise ValueError(f"no fan is known to reach {accuracy_db} dB "
                         f"{'with' if paraxial_time else 'without'} beam.paraxial_time; "
                         f"the finest studied accuracy is {table[0][0]} dB")
    return max(usable)


def fan_spacing_deg(freq_hz: float, path_m: float, accuracy_db: float = 0.5,
                    paraxial_time: bool = True, c_m_s: float = 1500.0) -> float:
    """Launch spacing (degrees) for a median TL error within ``accuracy_db``
    at frequency ``freq_hz`` over paths up to ``path_m`` in water of speed
    ``c_m_s`` (use the slowest speed of the run: it has the largest k)."""
    k = 2.0 * math.pi * freq_hz / c_m_s
    if k <= 0.0 or path_m <= 0.0:
        return MAX_SPACING_DEG
    spacing = math.degrees(math.sqrt(2.0 * spread_limit(accuracy_db, paraxial_time)
                                     / (k * path_m)))
    return min(spacing, MAX_SPACING_DEG)


def _receiver_points(receivers: Mapping[str, Any]) -> np.ndarray:
    points = _checked_points(receivers)
    if points is None:
        raise ValueError("receivers: the coordinate lists do not describe receivers")
    return points


def _critical_grazing_deg(bottom: Mapping[str, Any] | None, c_water: float) -> float:
    """Grazing angle below which the seabed reflects (almost) fully: 90 for
    a rigid seabed, the critical angle acos(c_w / c_p) for a faster fluid or
    elastic one, 0 for a slower one."""
    if not bottom or bottom.get("model", "rigid") == "rigid":
        return 90.0
    cp = float(bottom["compressional_speed_m_s"])
    return math.degrees(math.acos(c_water / cp)) if cp > c_water else 0.0


def _elevation_limits(config: Mapping[str, Any], points: np.ndarray) -> tuple[float, float]:
    """Launch elevations (degrees, positive down) of the paths that carry
    energy to the receivers: direct paths, paths with one reflection at the
    surface or the seabed (image sources) up to MAX_ELEVATION_DEG and, once
    the seabed is reached, every path below its critical grazing angle in
    both directions (the multiply reflected families of a waveguide)."""
    xs, ys, zs = (float(v) for v in config["source"]["position"])
    bty = config["bathymetry"]
    depth = float(np.max(bty["z_bty_m"]))
    r = np.hypot(points[:, 0] - xs, points[:, 1] - ys)
    z = points[:, 2]
    direct = np.degrees(np.arctan2(z - zs, r))
    surface = np.degrees(np.arctan2(-(z + zs), r))
    seabed = np.degrees(np.arctan2(2.0 * depth - zs - z, r))
    angles = [direct]
    angles.append(surface[np.abs(surface) <= MAX_ELEVATION_DEG])
    reached = seabed[seabed <= MAX_ELEVATION_DEG]
    angles.append(reached)
    lo = float(min(a.min() for a in angles if a.size))
    hi = float(max(a.max() for a in angles if a.size))
    if reached.size:
        c_water = float(np.min(config["ssp"]["c_m_s"]))
        guided = min(MAX_ELEVATION_DEG,
                     _critical_grazing_deg(bty.get("bottom_model"), c_water)
                     + CRITICAL_ANGLE_MARGIN_DEG)
        lo, hi = min(lo, -guided), max(hi, guided)
    return lo, hi


def _azimuth_fan(bearings_deg: np.ndarray, spacing_deg: float) -> list[float]:
    """Azimuths covering every receiver bearing with MARGIN_SPACINGS to
    spare on both sides; the whole circle, evenly spaced, when the covered
    arc would leave less than the margin."""
    margin = MARGIN_SPACINGS * spacing_deg
    b = np.sort(np.mod(bearings_deg, 360.0))
    if b.size == 0:
        return [0.0]
    gaps = np.diff(np.concatenate([b, b[:1] + 360.0]))
    largest = int(np.argmax(gaps))
    if gaps[largest] <= 2.0 * margin + spacing_deg:
        n = math.ceil(360.0 / spacing_deg)
        return [float(v) for v in -180.0 + (360.0 / n) * np.arange(n)]
    start = b[(largest + 1) % b.size]  # the arc runs from the gap's end...
    end = b[largest]                   # ...round to its start
    width = np.mod(end - start, 360.0)
    start = (start + 180.0) % 360.0 - 180.0
    return _symmetric_steps(start - margin, start + width + margin, spacing_deg)


def _symmetric_steps(lo: float, hi: float, spacing_deg: float) -> list[float]:
    """Whole multiples of the spacing from below ``lo`` to above ``hi``."""
    first = math.floor(lo / spacing_deg)
    last = math.ceil(hi / spacing_deg)
    return [float(spacing_deg * i) for i in range(first, last + 1)]


def propose_fan(config: Mapping[str, Any], accuracy_db: float = 0.5,
                paraxial_time: bool | None = None) -> FanProposal:
    """Launch fans for ``config`` whose median TL error should stay within
    ``accuracy_db``: the spacing from the highest frequency, the slowest
    sound speed and the longest source-receiver distance; elevations over
    the direct, once-reflected and (over a reflecting seabed) guided paths;
    azimuths over the receivers' bearings, each with five spacings to spare
    (with ``beam.geometry`` "2d", one azimuth, a vertical slice, per distinct
    receiver bearing; the spacing then limits only the elevation fan and
    errs on the safe side: the limits were measured with azimuths too).
    ``paraxial_time`` defaults to the configuration's ``beam.paraxial_time``.
    Derived from isovelocity water: optimistic in refracting water, where
    the sum converges more slowly (see the module's note on limits)."""
    if paraxial_time is None:
        paraxial_time = bool(config["beam"].get("paraxial_time", False))
    src = config["source"]
    xs, ys, zs = (float(v) for v in src["position"])
    points = _receiver_points(config["receivers"])
    if points.size == 0:
        raise ValueError("receivers: no receiver positions to aim the fan at")
    distance = float(np.max(np.linalg.norm(points - np.array([xs, ys, zs]), axis=1)))
    freq = max((float(f) for f in src["freq_hz"]), default=0.0)
    c_min = float(np.min(config["ssp"]["c_m_s"]))
    spacing = fan_spacing_deg(freq, distance, accuracy_db, paraxial_time, c_min)
    lo, hi = _elevation_limits(config, points)
    margin = MARGIN_SPACINGS * spacing
    elevations = [e for e in _symmetric_steps(lo - margin, hi + margin, spacing)
                  if abs(e) <= 89.0]
    r = np.hypot(points[:, 0] - xs, points[:, 1] - ys)
    bearings = np.degrees(np.arctan2(points[:, 0] - xs, points[:, 1] - ys))[r > 1e-6 * distance]
    if config["beam"].get("geometry") == "2d":
        azimuths = _slice_bearings_deg(bearings)
    else:
        azimuths = _azimuth_fan(bearings, spacing)
    return FanProposal(elevations, azimuths, spacing, accuracy_db, paraxial_time)


def _slice_bearings_deg(bearings_deg: np.ndarray) -> list[float]:
    """The distinct bearings (deg, ascending in [-180, 180)), bearings closer
    than twice the engine's plane tolerance (which it would reject as two
    slices) counted once; [0] without any."""
    slices: list[float] = []
    for b in np.sort((np.round(bearings_deg, 9) + 180.0) % 360.0 - 180.0):
        if not slices or b - slices[-1] > 2.0 * math.degrees(PLANE_TOLERANCE):
            slices.append(float(b))
    if len(slices) > 1 and slices[0] + 360.0 - slices[-1] <= 2.0 * math.degrees(PLANE_TOLERANCE):
        slices.pop()
    return slices or [0.0]


def apply_fan(config: Mapping[str, Any], proposal: FanProposal) -> dict[str, Any]:
    """A copy of ``config`` launching the proposed fans, with
    ``beam.paraxial_time`` as the proposal assumed."""
    out = copy.deepcopy(dict(config))
    out["source"] = dict(out["source"], launch_elev_deg=list(proposal.launch_elev_deg),
                         launch_azim_deg=list(proposal.launch_azim_deg))
    out["beam"] = dict(out["beam"], paraxial_time=proposal.paraxial_time)
    return out


def _fan_spacing_deg(angles: Any) -> float:
    """The spacing the engine normalises by: the gap between the first two
    angles, 1 degree for a fan of fewer than two."""
    a = [float(v) for v in angles]
    return abs(a[1] - a[0]) if len(a) >= 2 else 1.0


def check_fan(config: Mapping[str, Any], accuracy_db: float = 1.0) -> list[str]:
    """Messages for launch fans coarser than the guidance for ``accuracy_db``
    at the run's highest frequency and longest distance, or reaching too few
    spacings past the receivers' bearings. Empty when the fans are fine or
    the configuration cannot be read (the module reports that). Issue them
    with :func:`velmtools.checks.warn_mistakes`."""
    try:
        src = config["source"]
        paraxial = bool(config["beam"].get("paraxial_time", False))
        proposal = propose_fan(config, accuracy_db, paraxial)
        spacings = {"launch_elev_deg": _fan_spacing_deg(src["launch_elev_deg"])}
        if config["beam"].get("geometry") == "2d":
            messages = _plane_cover(config)
        else:
            spacings["launch_azim_deg"] = _fan_spacing_deg(src["launch_azim_deg"])
            messages = _azimuth_cover(config, spacings["launch_azim_deg"])
    except (KeyError, TypeError, ValueError, IndexError, AttributeError):
        return []
    for key, spacing in spacings.items():
        if spacing > proposal.spacing_deg * 1.0001:
            messages.append(
                f"source.{key}: spacing {spacing:g} deg is coarser than the "
                f"{proposal.spacing_deg:.3g} deg that keeps the median TL error within "
                f"{accuracy_db:g} dB at {max(src['freq_hz']):g} Hz out to this run's "
                f"receivers{'' if paraxial else ' (without beam.paraxial_time)'}; "
                f"see velmtools.propose_fan or --auto-fan")
    return messages


# A receiver of a vertical-plane run is off the plane beyond this fraction of
# its horizontal range (the engine's tolerance).
PLANE_TOLERANCE = 1e-4


def _plane_cover(config: Mapping[str, Any]) -> list[str]:
    """A message when receivers of a ``beam.geometry`` "2d" run lie off the
    vertical half-planes of all its launch azimuths: the run gives them no
    field."""
    src = config["source"]
    azimuths = [float(a) for a in src["launch_azim_deg"]]
    xs, ys = float(src["position"][0]), float(src["position"][1])
    points = _receiver_points(config["receivers"])
    dx, dy = points[:, 0] - xs, points[:, 1] - ys
    on = np.zeros(len(points), dtype=bool)
    for azimuth in azimuths:
        bearing = math.radians(azimuth)
        # Offset across the plane and range along the bearing (+y toward +x).
        across = dx * math.cos(bearing) - dy * math.sin(bearing)
        along = dx * math.sin(bearing) + dy * math.cos(bearing)
        on |= (np.abs(across) <= PLANE_TOLERANCE * np.hypot(dx, dy)) & (along >= 0.0)
    if on.all():
        return []
    planes = (f"bearing {azimuths[0]:g} deg" if len(azimuths) == 1
              else f"the {len(azimuths)} launch bearings")
    return [f"receivers: {int((~on).sum())} of {len(points)} receivers lie off the half-plane "
            f"of {planes} that beam.geometry \"2d\" computes and get no field (place "
            f"them with velmtools.config.polar_receivers on those bearings)"]


def _azimuth_cover(config: Mapping[str, Any], spacing_deg: float) -> list[str]:
    """A message when some receiver bearing has fewer than four azimuth
    spacings of launched beams on one side: its field then lacks the beams
    that the Gaussian sum needs there (one azimuth alone reads about 8 dB
    low on its own plane)."""
    src = config["source"]
    azimuths = np.asarray(src["launch_azim_deg"], dtype=np.float64)
    if azimuths.size == 0 or float(np.ptp(azimuths)) + spacing_deg >= 359.999:
        return []
    xs, ys = float(src["position"][0]), float(src["position"][1])
    points = _receiver_points(config["receivers"])
    r = np.hypot(points[:, 0] - xs, points[:, 1] - ys)
    bearings = np.degrees(np.arctan2(points[:, 0] - xs, points[:, 1] - ys))[r > 1e-6]
    if bearings.size == 0:
        return []
    # Bearings relative to the middle of the fan, in (-180, 180].
    first, last = float(np.min(azimuths)), float(np.max(azimuths))
    middle = 0.5 * (first + last)
    rel = np.mod(bearings - middle + 180.0, 360.0) - 180.0
    short = min(float(np.min(rel)) - (first - middle), (last - middle) - float(np.max(rel)))
    short /= spacing_deg
    if short >= MARGIN_SPACINGS - 1:
        return []
    return [f"source.launch_azim_deg: the fan reaches only {max(short, 0.0):.3g} spacings "
            f"({spacing_deg:g} deg each) past the outermost receiver bearing; the Gaussian "
            f"beams need about {MARGIN_SPACINGS - 1} on both sides of every receiver, or "
            f"the level there reads low (one azimuth alone: about 8 dB)"]
