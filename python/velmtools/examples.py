"""The bundled example configurations, generated here so they are reproducible.

    python -m velmtools examples [DIR]     # writes DIR/<name>.json (default examples/)

Each example runs in seconds on two cores at this demo resolution: one to
thirteen thousand rays and a receiver grid of some 10^4 points.
Raise the fan density and grid resolution for publication figures.

Conventions: z is depth, positive down; launch azimuth is measured from +y
toward +x, so azimuth 0 fires along +y; positive elevation points down.
Range–depth examples put their receivers on the vertical plane x = 0 and
launch a narrow azimuth fan around +y: five spacings on each side cover the
Gaussian beams' azimuthal footprint (beam sums need the neighbours on both
sides of the plane to add up to the full field; one azimuth alone reads
about 8 dB low).

Every example uses the paraxial travel time; the deep-water examples take
their launch spacing from :func:`velmtools.fan_spacing_deg` for a median
level error within ``EXAMPLE_ACCURACY_DB`` at their frequency and range
(rounded down to a multiple of 0.05°), the shelf and the wedge, whose paths
are reflected many times, a finer one. ``bench/example_convergence.py``
checks each against the same scene with both spacings halved.
"""

from __future__ import annotations

import json
import os
from typing import Any, Callable

import numpy as np

from .config import (beam_block, bathymetry_block, fluid_bottom, grid_receivers,
                     make_config, munk_profile, plane_seabed, source_block, ssp_block)
from .fan_guidance import MARGIN_SPACINGS, fan_spacing_deg

EXAMPLE_ACCURACY_DB = 1.0


def guided_spacing_deg(freq_hz: float, range_m: float,
                       accuracy_db: float = EXAMPLE_ACCURACY_DB) -> float:
    """The guidance spacing for ``accuracy_db``, rounded down to 0.05°."""
    spacing = fan_spacing_deg(freq_hz, range_m, accuracy_db)
    return max(0.05, np.floor(spacing / 0.05 + 1e-9) * 0.05)


def fan(half_width_deg: float, spacing_deg: float) -> np.ndarray:
    """Whole multiples of the spacing over [-half_width, half_width]."""
    n = int(np.ceil(half_width_deg / spacing_deg - 1e-9))
    return spacing_deg * np.arange(-n, n + 1)


def plane_azimuths(spacing_deg: float) -> np.ndarray:
    """Azimuths for a range–depth plane along +y."""
    return spacing_deg * np.arange(-MARGIN_SPACINGS, MARGIN_SPACINGS + 1)


def munk_deep_water() -> dict[str, Any]:
    """Deep-water sound channel (Munk profile, axis at 1300 m, 5000 m of
    water over a fluid bottom), a 50 Hz source at 1000 m near the axis, and
    a range–depth receiver plane to 100 km: convergence zones about every
    50 km with shadow zones between them."""
    z = np.linspace(0.0, 5000.0, 61)
    spacing = guided_spacing_deg(50.0, 100_000.0)
    return make_config(
        ssp_block(z, munk_profile(z)),
        plane_seabed((-1.5e5, 1.5e5), (-1.5e5, 1.5e5), 5000.0,
                     bottom_model=fluid_bottom(1600.0, 1.8, 0.8)),
        source_block((0.0, 0.0, 1000.0), [50.0], fan(20.0, spacing), plane_azimuths(spacing)),
        grid_receivers([0.0], np.arange(500.0, 100_000.1, 500.0),
                       np.linspace(0.0, 5000.0, 101)),
        beam_block(step_m=250.0, max_range_m=101_000.0),
    )


def shelf_fluid_bottom() -> dict[str, Any]:
    """Shallow shelf, 100 m deep, in summer: a warm mixed layer over a
    thermocline near 25 m (sound speed falling smoothly from 1520 to
    1492 m/s: downward refraction) above a sandy fluid ("acoustic")
    half-space; a 100 Hz source at 25 m, ranges to 5 km. The paths that
    reach far are refracted down to the seabed and reflected again and
    again. The fan is finer than the isovelocity guidance's for 0.15 dB
    (0.5°): refraction between the reflections makes the sum converge more
    slowly (examples/README.md)."""
    z = np.arange(0.0, 150.1, 5.0)
    spacing = 0.25
    return make_config(
        ssp_block(z, 1506.0 + 14.0 * np.tanh((25.0 - z) / 10.0)),
        plane_seabed((-2.0e4, 2.0e4), (-2.0e4, 2.0e4), 100.0,
                     bottom_model=fluid_bottom(1650.0, 1.9, 0.8)),
        source_block((0.0, 0.0, 25.0), [100.0], fan(30.0, spacing), plane_azimuths(spacing)),
        grid_receivers([0.0], np.arange(100.0, 5_000.1, 50.0),
                       np.linspace(0.0, 100.0, 51)),
        beam_block(step_m=50.0, max_range_m=5_100.0, max_steps=3000),
    )


def wedge_3d() -> dict[str, Any]:
    """A 3-D wedge after the ASA benchmark: isovelocity water whose depth
    falls from 200 m at the source toward the shore line 4 km away in +x
    (slope 1:20, about 2.9°), over a fluid bottom; a 25 Hz source at 100 m.
    Receivers fill a horizontal plane at 30 m depth across the slope: each
    bottom reflection tilts a ray downslope, so energy sent along the
    isobaths (+y) bends toward deeper water (horizontal refraction)."""
    slope = 0.05
    # Finer than the guidance: at its 1 dB spacing for the farthest receiver
    # (1.1 degrees) the upslope paths, reflected again and again, still
    # moved by a median 1.1 dB against halved spacings. 0.8 degrees halves
    # the phase spread k r dtheta^2 / 2.
    spacing = 0.8
    return make_config(
        ssp_block([0.0, 2000.0], [1500.0, 1500.0]),
        # Two x nodes describe the plane exactly; beyond 3.9 km the engine
        # keeps the edge depth (5 m), which keeps the apex out of reach.
        plane_seabed((-30_000.0, 3_900.0), (-30_000.0, 30_000.0), 200.0, slope_x=-slope,
                     bottom_model=fluid_bottom(1700.0, 1.5, 0.5)),
        # Receivers lie at bearings out to +-90 degrees (the row y = 0): the
        # beams need MARGIN_SPACINGS more on both sides.
        source_block((0.0, 0.0, 100.0), [25.0], fan(20.0, spacing),
                     fan(90.0 + MARGIN_SPACINGS * spacing, spacing)),
        grid_receivers(np.arange(-6000.0, 4000.1, 125.0), np.arange(0.0, 15_000.1, 250.0),
                       [30.0]),
        beam_block(step_m=100.0, max_range_m=16_500.0, max_steps=2500),
    )


def seamount() -> dict[str, Any]:
    """A Gaussian seamount rising from 4000 m to 800 m depth, 20 km from the
    source along +y, in a Munk ocean over a fluid bottom; a 50 Hz source at
    1000 m. The range–depth plane through the summit shows the seamount's
    acoustic shadow behind it."""
    z = np.linspace(0.0, 4000.0, 41)
    peak_y, sigma, base, summit = 20_000.0, 4_000.0, 4000.0, 800.0

    def depth(gx: np.ndarray, gy: np.ndarray) -> np.ndarray:
        r2 = gx**2 + (gy - peak_y) ** 2
        return base - (base - summit) * np.exp(-0.5 * r2 / sigma**2)

    spacing = guided_spacing_deg(50.0, 40_000.0)
    return make_config(
        ssp_block(z, munk_profile(z)),
        bathymetry_block(np.arange(-20_000.0, 20_000.1, 1000.0),
                         np.arange(-5_000.0, 45_000.1, 1000.0), depth,
                         bottom_model=fluid_bottom(1600.0, 1.8, 0.5)),
        source_block((0.0, 0.0, 1000.0), [50.0], fan(25.0, spacing), plane_azimuths(spacing)),
        grid_receivers([0.0], np.arange(250.0, 40_000.1, 250.0),
                       np.linspace(0.0, 4000.0, 101)),
        beam_block(step_m=250.0, max_range_m=40_500.0),
    )


EXAMPLES: dict[str, Callable[[], dict[str, Any]]] = {
    "munk_deep_water": munk_deep_water,
    "shelf_fluid_bottom": shelf_fluid_bottom,
    "wedge_3d": wedge_3d,
    "seamount": seamount,
}


def write_examples(directory: str | os.PathLike = "examples") -> list[str]:
    """Write every example as ``<name>.json`` into ``directory``; returns the
    paths written. Numbers are rounded to millimetres / mm/s so the files
    stay readable and diff cleanly."""
    os.makedirs(directory, exist_ok=True)
    written = []
    for name, build in EXAMPLES.items():
        path = os.path.join(directory, f"{name}.json")
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(format_config(_rounded(build())))
        written.append(path)
    return written


def format_config(config: dict[str, Any]) -> str:
    """JSON text with one line per field of each record: lists stay on one
    line, so a file reads record by record."""
    records = []
    for key, record in config.items():
        if isinstance(record, dict):
            fields = ",\n".join(f"    {json.dumps(k)}: {json.dumps(v)}"
                                for k, v in record.items())
            records.append(f"  {json.dumps(key)}: {{\n{fields}\n  }}")
        else:
            records.append(f"  {json.dumps(key)}: {json.dumps(record)}")
    return "{\n" + ",\n".join(records) + "\n}\n"


def _rounded(value: Any) -> Any:
    if isinstance(value, float):
        r = round(value, 3)
        return int(r) if r.is_integer() and abs(r) < 2**53 else r
    if isinstance(value, dict):
        return {k: _rounded(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_rounded(v) for v in value]
    return value
