"""Transmission loss of the downward-refracting shelf against its converged
normal-mode field.

    nice -n 10 .venv/bin/python bench/refracting_shelf.py [--spacing 0.05] [--paraxial]

The scene: 100 m of water whose sound speed falls linearly from 1520 m/s at
the surface to 1490 m/s at the seabed, a pressure-release surface, a fluid
seabed (1700 m/s, 1.5 g/cm^3, 0.5 dB per wavelength), a 250 Hz source at
50 m and receivers every 2 m in depth and 10 m in range out to 10 km in the
plane x = 0. The fan spans +-40 degrees in elevation and 11 azimuths about
the receiver plane, both at the given spacing; steps of 10 m. The metric is
the median and 90th percentile of |TL - TL_ref| over the receivers beyond
1 km, strictly inside the water and away from the reference's nulls.
Prints one line per spacing with the rays and the seconds of the run.
"""

from __future__ import annotations

import argparse
import time
from pathlib import Path

import numpy as np

import velm
from velmtools.config import (beam_block, bathymetry_block, fluid_bottom, grid_receivers,
                              make_config, source_block, ssp_block)

REFERENCE = Path(__file__).resolve().parents[1] / "tests" / "python" / "data" / \
    "refracting_shelf_normal_modes.npz"
WIDE_M = 2.0e5


def config(spacing_deg: float, paraxial: bool, azimuths: int = 11,
           range_stride: int = 1, depth_stride: int = 1, geometry: str = "3d",
           gradient_s: float = 0.3) -> dict:
    """The scene at the given fan spacing; ``geometry`` "2d" launches the one
    azimuth of the receiver plane (``azimuths`` is then not read), and
    ``gradient_s`` 0 makes the water isovelocity (1520 m/s)."""
    ref = np.load(REFERENCE)
    z = np.array([0.0, 50.0, 100.0, 150.0])
    ssp = ssp_block(z, 1520.0 - gradient_s * z, (-WIDE_M, WIDE_M), (-WIDE_M, WIDE_M))
    bty = bathymetry_block((-WIDE_M, WIDE_M), (-WIDE_M, WIDE_M), 100.0,
                           bottom_model=fluid_bottom(1700.0, 1.5, 0.5))
    n = int(round(40.0 / spacing_deg))
    elevations = spacing_deg * np.arange(-n, n + 1)
    half = 0 if geometry == "2d" else azimuths // 2
    bearings = spacing_deg * np.arange(-half, half + 1)
    return make_config(ssp, bty,
                       source_block((0.0, 0.0, 50.0), [250.0], elevations, bearings),
                       grid_receivers([0.0], ref["range_m"][::range_stride],
                                      ref["depth_m"][::depth_stride]),
                       beam_block(step_m=10.0, max_range_m=10_010.0, paraxial_time=paraxial,
                                  geometry=None if geometry == "3d" else geometry))


def transmission_loss(result: dict) -> np.ndarray:
    """TL (dB) as [depth, range] from a run of `config`."""
    field = result["pressure_field"]
    shape = field["shape"]
    p = (np.asarray(field["pressure_re"]) + 1j * np.asarray(field["pressure_im"])).reshape(shape)
    return -20.0 * np.log10(np.maximum(np.abs(p[0, 0]).T, 1e-30))


def score(tl_db: np.ndarray, range_stride: int = 1, depth_stride: int = 1) -> tuple[float, float]:
    """Median and 90th percentile of |TL - TL_ref| (dB) over the scored receivers."""
    ref = np.load(REFERENCE)
    sl = (slice(None, None, depth_stride), slice(None, None, range_stride))
    tl_ref = -20.0 * np.log10(np.maximum(np.abs(ref["pressure"][sl]), 1e-30))
    e = np.abs(tl_db - tl_ref)[ref["scored"][sl]]
    return float(np.median(e)), float(np.percentile(e, 90))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--spacing", type=float, nargs="+", default=[0.1, 0.05])
    parser.add_argument("--paraxial", action="store_true")
    args = parser.parse_args()
    print("| spacing (deg) | rays | median dB | p90 dB | s |")
    print("|---|---|---|---|---|")
    for spacing in args.spacing:
        cfg = config(spacing, args.paraxial)
        start = time.perf_counter()
        result = velm.run_simulation(cfg)
        seconds = time.perf_counter() - start
        med, p90 = score(transmission_loss(result))
        rays = len(cfg["source"]["launch_elev_deg"]) * len(cfg["source"]["launch_azim_deg"])
        print(f"| {spacing:g} | {rays} | {med:.2f} | {p90:.2f} | {seconds:.1f} |")


if __name__ == "__main__":
    main()
