"""Scenes of the established Fortran toolchain (``.env`` with its ``.bty``,
``.ati``, ``.ssp`` and ``.sbp`` files) as velm configurations.

velm is three-dimensional: a 2-D scene (range r, depth z, a point source
in cylindrical symmetry) becomes the vertical plane x = 0, range along +y
(launch azimuth 0), its seabed and sound-speed sections extruded across x,
traced with a fan of eleven azimuths around +y so that the Gaussian beams
of the plane's neighbours fill it. Every option that velm represents
differently is warned (:class:`~velmtools.VelmtoolsWarning`) with its file,
line and option; what velm cannot represent raises :class:`FormatError`
naming them. The layouts read are those of ``docs/file-formats.md``.
"""

from __future__ import annotations

import math
import os
import warnings
from dataclasses import dataclass
from typing import Any

import numpy as np

from .._warnings import VelmtoolsWarning
from ..config import (array_receivers, bathymetry_block, beam_block, beam_pattern,
                      elastic_bottom, fluid_bottom, francois_garrison_absorption,
                      grid_receivers, make_config, polar_points, rigid_bottom, source_block,
                      ssp_block, thorp_absorption)
from .listdirected import FormatError, ListDirected

# dB per neper: attenuations in nepers convert by 20 log10(e).
DB_PER_NEPER = 20.0 / math.log(10.0)
# A vacuum below the seabed is a fluid of vanishing impedance: this density
# (g/cm³) against water of 1 gives R = -1 to within 2e-6.
VACUUM_DENSITY_G_CM3 = 1e-6
# Azimuths on each side of the plane of a 2-D scene, in launch spacings:
# enough neighbours for the Gaussian beams to add up to the field in it.
PLANE_AZIMUTHS_EACH_SIDE = 5
# Arrivals kept per receiver when the run type asks for arrivals.
ENV_MAX_ARRIVALS = 50

_TOP = {"V": "vacuum (pressure release)", "A": "an acousto-elastic half-space",
        "R": "a rigid surface", "F": "a reflection coefficient file (.trc)",
        "S": "a soft-boss scatterer", "H": "a hard-boss scatterer", "T": "a soft-boss table",
        "I": "an ice model"}


@dataclass(frozen=True)
class EnvScene:
    """A scene of the toolchain as a velm configuration.

    title      the scene's title
    config     the velm configuration (plain dict)
    dimension  2 or 3
    notes      every option represented differently, each also warned
    """

    title: str
    config: dict[str, Any]
    dimension: int
    notes: tuple[str, ...]


class _Scene:
    """The reading of one ``.env`` file and its companions."""

    def __init__(self, path: str | os.PathLike) -> None:
        self.file = ListDirected(path)
        self.base = os.path.splitext(self.file.path)[0]
        self.notes: list[str] = []

    def note(self, path: str, line: int, text: str) -> None:
        self.notes.append(f"{path}, line {line}: {text}")

    def fail(self, line: int, text: str, path: str | None = None) -> FormatError:
        return FormatError(f"{path or self.file.path}, line {line}: {text}")

    def companion(self, extension: str, line: int, option: str) -> ListDirected:
        path = self.base + extension
        if not os.path.exists(path):
            raise self.fail(line, f"option {option} asks for {path}, which does not exist")
        return ListDirected(path)


def _options(text: str, width: int) -> str:
    return text.upper().ljust(width) if text else " " * width


def _attenuation_db_per_wavelength(value: float, unit: str, speed_m_s: float, freq_hz: float,
                                   scene: _Scene, line: int) -> float:
    """An attenuation in the file's unit (top option 3) as dB per wavelength,
    velm's unit: λ = c / f turns per-metre values into per-wavelength ones,
    and a quality factor Q loses π/Q nepers per wavelength."""
    wavelength = speed_m_s / freq_hz
    if unit in ("W", " "):
        return value
    if unit == "N":
        return value * DB_PER_NEPER * wavelength
    if unit == "M":
        return value * wavelength
    if unit == "F":
        return value * freq_hz / 1000.0 * wavelength
    if unit == "Q":
        return DB_PER_NEPER * math.pi / value if value > 0 else 0.0
    if unit == "L":
        return DB_PER_NEPER * math.pi * value
    raise scene.fail(line, f"top option 3 '{unit}': unknown attenuation unit "
                           "(N, F, M, W, Q or L)")


def read_env(path: str | os.PathLike, source_index: int = 0) -> EnvScene:
    """Read a 2-D or 3-D scene of the toolchain into a velm configuration.

    Parameters
    ----------
    path : str or path
        The ``.env`` file; its companions (``.bty``, ``.ati``, ``.ssp``,
        ``.sbp``) are the files of the same name beside it.
    source_index : int
        velm runs one source: the index of the source depth to take when the
        file lists several.

    Returns
    -------
    EnvScene

    Raises
    ------
    FormatError
        (a ValueError) naming the file, the line and the option: a file that
        ends early or holds a value that is not a number, and what velm
        cannot represent (a surface other than pressure release, a non-flat
        altimetry, a tabulated bottom reflection coefficient, analytic or
        per-point bottom properties).
    """
    scene = _Scene(path)
    f = scene.file
    title, _ = f.text("the title")
    (freq_hz,) = f.numbers(1, "the frequency")
    (n_media,) = f.numbers(1, "the number of media")
    if n_media != 1:
        scene.note(f.path, f.next_line, f"{int(n_media)} media: velm, like the ray code, "
                                         "reads the first medium's sound speed only")
    top = f.read_line("the top options")
    topopt = _options(top.values[0].text if top.values else "", 7)
    absorption = _volume_attenuation(scene, topopt[3], top.line)
    if topopt[1] != "V":
        raise scene.fail(top.line, f"top option 2 '{topopt[1]}' "
                                   f"({_TOP.get(topopt[1], 'unknown')}): velm's sea surface "
                                   "is a flat pressure-release boundary (option V)")
    if topopt[4] in ("*", "~"):
        _flat_altimetry(scene, top.line)

    medium = f.numbers(3, "NMESH SIGMA Z(NSSP) of the medium")
    bottom_depth_m = medium[2]
    if medium[1] != 0.0:
        scene.note(f.path, f.next_line, f"interface roughness {medium[1]:g} m: velm's "
                                        "boundaries are smooth")
    points = _sound_speed_points(scene, bottom_depth_m)
    water_density = points[0][3]

    bottom = f.read_line("the bottom options")
    botopt = _options(bottom.values[0].text if bottom.values else "", 2)
    if len(bottom.values) > 1 and f.number(bottom.values[1], "bottom roughness") != 0.0:
        scene.note(f.path, bottom.line, "bottom roughness: velm's seabed is smooth")
    model = _bottom_model(scene, botopt[0], bottom.line, topopt[2], freq_hz)

    lists: list[tuple[list[float], int]] = []
    while not f.peek_quoted():
        lists.append(f.vector("a source or receiver list"))
    if len(lists) not in (3, 6):
        raise scene.fail(f.next_line, f"{len(lists)} source and receiver lists before the run "
                                      "type; a 2-D scene has 3 (SD, RD, R), a 3-D scene 6 "
                                      "(SX, SY, SD, RD, R, THETA)")
    dimension = 2 if len(lists) == 3 else 3
    run_type, run_line = f.text("the run type")
    runopt = _options(run_type, 7)
    alpha, alpha_line = f.vector("launch angles")
    beta: list[float] = []
    if dimension == 3:
        beta, _ = f.vector("launch bearings")
    box = f.numbers(3 if dimension == 2 else 4, "STEP ZBOX RBOX" if dimension == 2
                    else "STEP XBOX YBOX ZBOX")
    box_line = f.next_line

    names = ("SD", "RD", "R") if dimension == 2 else ("SX", "SY", "SD", "RD", "R", "THETA")
    block = dict(zip(names, lists))
    depths, depth_line = block["SD"]
    if not 0 <= source_index < len(depths):
        raise scene.fail(depth_line, f"source_index {source_index}: the file lists "
                                     f"{len(depths)} source depth(s)")
    if len(depths) > 1:
        scene.note(f.path, depth_line, f"{len(depths)} source depths: velm runs one source; "
                                       f"took SD = {depths[source_index]:g} m (source_index "
                                       f"{source_index})")
    if dimension == 3 and (len(block["SX"][0]) > 1 or len(block["SY"][0]) > 1):
        scene.note(f.path, block["SX"][1], "several source positions: took the first")
    sx = block["SX"][0][0] * 1000.0 if dimension == 3 else 0.0
    sy = block["SY"][0][0] * 1000.0 if dimension == 3 else 0.0
    max_range_m = (box[2] if dimension == 2 else max(box[1], box[2])) * 1000.0
    extent = max(1.0e5, 2.0 * max_range_m)

    ssp = _sound_speed(scene, topopt[0], top.line, points, extent, absorption)
    bathymetry = _seabed(scene, botopt[1], bottom.line, bottom_depth_m, extent, dimension,
                         model, water_density)
    source = _source(scene, runopt, run_line, (sx, sy, depths[source_index]), freq_hz,
                     alpha, alpha_line, beta, dimension)
    receivers = _receivers(scene, runopt[3], run_line, block, (sx, sy), dimension)
    beam = _beam(scene, runopt, run_line, box, box_line, max_range_m, bottom_depth_m,
                 dimension)
    for note in scene.notes:
        warnings.warn(note, VelmtoolsWarning, stacklevel=2)
    config = make_config(ssp, bathymetry, source, receivers, beam)
    return EnvScene(title=title, config=config, dimension=dimension, notes=tuple(scene.notes))


def _volume_attenuation(scene: _Scene, option: str, line: int) -> dict[str, Any] | None:
    if option == " ":
        return None
    if option == "T":
        return thorp_absorption()
    if option == "F":
        t, s, ph, z = scene.file.numbers(4, "T S pH Z_BAR of Francois-Garrison attenuation")
        return francois_garrison_absorption(t, s, ph, z)
    raise scene.fail(line, f"top option 4 '{option}': velm's volume attenuation is Thorp (T) "
                           "or Francois-Garrison (F)")


def _flat_altimetry(scene: _Scene, line: int) -> None:
    ati = scene.companion(".ati", line, "5 '*' (altimetry)")
    ati.text("the interpolation type")
    (n,) = ati.numbers(1, "the number of altimetry points")
    for _ in range(int(n)):
        r, z = ati.numbers(2, "an altimetry point (range, depth)")
        if z != 0.0:
            raise ati.error(ati.next_line, f"altimetry depth {z:g} m: velm's sea surface is "
                                           "flat at z = 0")


def _sound_speed_points(scene: _Scene, bottom_depth_m: float) -> list[list[float]]:
    """The profile's points (z, cp, cs, rho, ap, as) down to the medium's
    depth; a slash leaves the rest at the previous point's values."""
    f = scene.file
    points: list[list[float]] = []
    previous = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0]
    noted = False
    while not points or points[-1][0] < bottom_depth_m:
        record = f.read(6, "a sound-speed point (Z CP CS RHO AP AS)")
        if len(record.values) < 2:
            raise scene.fail(record.line, "a sound-speed point needs a depth and a speed")
        values = [f.number(v, "sound-speed point") for v in record.values]
        previous = values + previous[len(values):]
        points.append(list(previous))
        varies = previous[2] != 0.0 or previous[4] != 0.0 or previous[3] != points[0][3]
        if varies and not noted:
            noted = True
            scene.note(f.path, record.line, "water shear speed, attenuation or density "
                                            "changing with depth: velm's water has one "
                                            "density and no attenuation but the volume "
                                            "attenuation of top option 4; ignored")
    return points


def _bottom_model(scene: _Scene, option: str, line: int, unit: str,
                  freq_hz: float) -> dict[str, Any]:
    f = scene.file
    if option == "R":
        return rigid_bottom()
    if option == "V":
        scene.note(f.path, line, "bottom option V (vacuum): a fluid half-space of density "
                                 f"{VACUUM_DENSITY_G_CM3:g} g/cm³, R = -1")
        return fluid_bottom(1500.0, VACUUM_DENSITY_G_CM3)
    if option == "A":
        z, cp, cs, rho, ap, as_ = f.numbers(6, "ZB CPB CSB RHOB APB ASB of the half-space",
                                            (0.0, 0.0, 0.0, 1.0, 0.0, 0.0))
        alpha_p = _attenuation_db_per_wavelength(ap, unit, cp, freq_hz, scene, line)
        if cs > 0.0:
            alpha_s = _attenuation_db_per_wavelength(as_, unit, cs, freq_hz, scene, line)
            return elastic_bottom(cp, cs, rho, alpha_p, alpha_s)
        return fluid_bottom(cp, rho, alpha_p)
    meaning = {"F": "a tabulated reflection coefficient (.brc), which velm cannot use: it "
                    "computes R from a half-space (give option A with its properties)",
               "P": "a precalculated internal reflection coefficient (.irc)",
               "G": "a grain-size bottom"}.get(option, "unknown")
    raise scene.fail(line, f"bottom option 1 '{option}': {meaning}; velm's seabed is rigid (R), "
                           "vacuum (V) or a fluid or elastic half-space (A)")


def _sound_speed(scene: _Scene, option: str, line: int, points: list[list[float]],
                 extent: float, absorption: dict[str, Any] | None) -> dict[str, Any]:
    z = np.array([p[0] for p in points])
    c = np.array([p[1] for p in points])
    far = (-extent, extent)
    if option in ("C", "N", "S", "P"):
        if option != "C":
            scene.note(scene.file.path, line, f"top option 1 '{option}' (SSP interpolation): "
                                              "velm interpolates c linearly between the points")
        return ssp_block(z, c, far, far, absorption)
    if option == "Q":
        ssp = scene.companion(".ssp", line, "1 'Q' (range-dependent sound speed)")
        (n,) = ssp.numbers(1, "the number of profiles")
        ranges = np.array(ssp.numbers(int(n), "the profile ranges (km)")) * 1000.0
        table = np.array([ssp.numbers(int(n), f"sound speeds at depth {depth:g} m")
                          for depth in z])
        grid = np.broadcast_to(table.T, (2, int(n), z.size))
        return ssp_block(z, grid, far, ranges, absorption)
    if option == "H":
        ssp = scene.companion(".ssp", line, "1 'H' (3-D sound speed)")
        x, _ = ssp.vector("x (km)")
        y, _ = ssp.vector("y (km)")
        depths, _ = ssp.vector("depths (m)")
        c3 = np.array([[ssp.numbers(len(x), f"sound speeds at depth {depth:g} m")
                        for _ in y] for depth in depths])  # (nz, ny, nx)
        return ssp_block(depths, c3.transpose(2, 1, 0), np.array(x) * 1000.0,
                         np.array(y) * 1000.0, absorption)
    raise scene.fail(line, f"top option 1 '{option}': velm samples a tabulated sound speed "
                           "(C, N, S, P, Q or H), not an analytic one")


def _seabed(scene: _Scene, option: str, line: int, depth_m: float, extent: float,
            dimension: int, model: dict[str, Any], water_density: float) -> dict[str, Any]:
    far = (-extent, extent)
    if option not in ("*", "~"):
        return bathymetry_block(far, far, depth_m, model, water_density)
    bty = scene.companion(".bty", line, "2 '*' (bathymetry)")
    kind, kind_line = bty.text("the interpolation type")
    kind = _options(kind, 2)
    if dimension == 3:
        x, _ = bty.vector("x (km)")
        y, _ = bty.vector("y (km)")
        z = np.array([bty.numbers(len(x), "seabed depths of one y") for _ in y])  # (ny, nx)
        return bathymetry_block(np.array(x) * 1000.0, np.array(y) * 1000.0, z.T, model,
                                water_density)
    if kind[1] == "L":
        raise bty.error(kind_line, f"bathymetry type '{kind.strip()}' (long format, bottom "
                                   "properties per point): velm's seabed has one half-space")
    if kind[0] == "C":
        scene.note(bty.path, kind_line, "bathymetry type 'C' (curvilinear): velm interpolates "
                                        "the seabed linearly between its points")
    (n,) = bty.numbers(1, "the number of bathymetry points")
    table = np.array([bty.numbers(2, "a bathymetry point (range km, depth m)")
                      for _ in range(int(n))])
    return bathymetry_block(far, table[:, 0] * 1000.0,
                            np.broadcast_to(table[:, 1], (2, table.shape[0])), model,
                            water_density)


def _source(scene: _Scene, runopt: str, line: int, position: tuple[float, float, float],
            freq_hz: float, alpha: list[float], alpha_line: int, beta: list[float],
            dimension: int) -> dict[str, Any]:
    spacing = alpha[1] - alpha[0] if len(alpha) > 1 else 1.0
    if dimension == 2:
        side = PLANE_AZIMUTHS_EACH_SIDE
        azimuths = [k * abs(spacing) for k in range(-side, side + 1)]
        scene.note(scene.file.path, alpha_line,
                   f"a 2-D scene is traced in 3-D: the plane x = 0 (range along +y) with "
                   f"{len(azimuths)} launch azimuths {abs(spacing):g} deg apart around it")
    else:
        azimuths = sorted(90.0 - b for b in beta)
        scene.note(scene.file.path, alpha_line, "launch bearings measured from +x toward +y "
                                                "become velm azimuths from +y toward +x "
                                                "(90 - bearing)")
    pattern = None
    if runopt[2] == "*":
        sbp = scene.companion(".sbp", line, "3 '*' (source beam pattern)")
        (n,) = sbp.numbers(1, "the number of beam-pattern points")
        table = np.array([sbp.numbers(2, "a beam-pattern point (angle deg, level dB)")
                          for _ in range(int(n))])
        pattern = beam_pattern(table[:, 0], table[:, 1])
    return source_block(position, [freq_hz], sorted(alpha), azimuths, pattern)


def _receivers(scene: _Scene, option: str, line: int,
               block: dict[str, tuple[list[float], int]], origin: tuple[float, float],
               dimension: int) -> dict[str, Any]:
    depths = np.array(block["RD"][0])
    ranges = np.array(block["R"][0]) * 1000.0
    if dimension == 3:
        bearings = 90.0 - np.array(block["THETA"][0])
        return array_receivers(polar_points(ranges, bearings, depths, origin))
    if option == "I":
        if depths.size != ranges.size:
            raise scene.fail(line, f"run option 4 'I' (irregular receivers) needs as many "
                                   f"depths as ranges ({depths.size} and {ranges.size})")
        return array_receivers(np.stack([np.zeros_like(ranges), ranges, depths], axis=1))
    for name in ("RD", "R"):
        values, values_line = block[name]
        if np.any(np.diff(values) <= 0):
            raise scene.fail(values_line, f"{name}: velm's receiver grid needs strictly "
                                          "increasing values")
    return grid_receivers([0.0], ranges, depths)


def _beam(scene: _Scene, runopt: str, line: int, box: list[float], box_line: int,
          max_range_m: float, bottom_depth_m: float, dimension: int) -> dict[str, Any]:
    run, beam_type = runopt[0], runopt[1]
    step = box[0]
    if step <= 0.0:
        step = bottom_depth_m / 10.0
        scene.note(scene.file.path, box_line, f"STEP 0 (automatic): velm steps {step:g} m, "
                                              "a tenth of the water depth")
    modes = {"C": "coherent", "I": "incoherent", "S": "semicoherent"}
    if run in ("R", "E"):
        scene.note(scene.file.path, line, f"run type '{run}' (rays): velm traces the rays and "
                                          "returns their paths with the field")
    if run in ("A", "a"):
        scene.note(scene.file.path, line, f"run type '{run}' (arrivals): velm keeps up to "
                                          f"{ENV_MAX_ARRIVALS} arrivals per receiver, merging "
                                          "contributions of one path family within a quarter "
                                          "period")
    if beam_type not in ("B", " "):
        scene.note(scene.file.path, line, f"beam type '{beam_type}': velm sums Gaussian beams "
                                          "with their paraxial travel time")
    if dimension == 3:
        scene.note(scene.file.path, box_line, "XBOX and YBOX: velm stops rays at one "
                                              f"horizontal range, {max_range_m:g} m")
    zbox = box[1] if dimension == 2 else box[3]
    if zbox < bottom_depth_m:
        scene.note(scene.file.path, box_line, f"ZBOX {zbox:g} m: velm has no depth limit; "
                                              "rays below it still count")
    return beam_block(step, max_range_m, store_ray_paths=run in ("R", "E"),
                      max_arrivals=ENV_MAX_ARRIVALS if run in ("A", "a") else 0,
                      tl_mode=modes.get(run))
