"""Convergence check of the bundled examples: each example against the same
scene with both launch spacings halved (four times the rays).

    nice -n 10 .venv/bin/python bench/example_convergence.py [NAME ...]

For every example prints the rays and the CPU seconds of both runs (summed
over threads; on two idle cores the wall time is about half) and the median
and 90th-percentile |TL difference| (dB) over the receivers where the finer
run's level lies within 30 dB of the loudest receiver of its y row
(shadow zones and deep nulls excluded: their level is not a converged
quantity of a ray model), and the largest difference of the band levels:
the mean square pressure over each twentieth of the range axis.
"""

from __future__ import annotations

import argparse
import copy
import time

import numpy as np

import velm
from velmtools.examples import EXAMPLES

DYNAMIC_RANGE_DB = 30.0


def refined(config: dict) -> dict:
    """The same scene with both launch spacings halved over the same limits."""
    out = copy.deepcopy(config)
    src = out["source"]
    for key in ("launch_elev_deg", "launch_azim_deg"):
        a = np.asarray(src[key], dtype=np.float64)
        if a.size >= 2:
            step = (a[1] - a[0]) / 2.0
            src[key] = [float(v) for v in np.arange(a[0], a[-1] + step / 2.0, step)]
    return out


def band_levels_db(tl: np.ndarray, bands: int = 20) -> np.ndarray:
    """Level (dB) of the mean square pressure over each of `bands` equal
    stretches of the y axis (range), all x and z included: the level a
    reader takes from a TL figure, without its interference detail."""
    power = 10.0 ** (-tl / 10.0)
    groups = np.array_split(np.arange(tl.shape[1]), bands)
    return np.array([10.0 * np.log10(power[:, g, :].mean()) for g in groups])


def tl_db(config: dict) -> tuple[np.ndarray, int, float]:
    start = time.process_time()
    field = velm.run_simulation(config)["pressure_field"]
    seconds = time.process_time() - start
    p = np.asarray(field["pressure_re"]) + 1j * np.asarray(field["pressure_im"])
    rays = len(config["source"]["launch_elev_deg"]) * len(config["source"]["launch_azim_deg"])
    tl = -20.0 * np.log10(np.abs(p) + 1e-30)
    return tl.reshape(field["shape"])[0], rays, seconds


def compared(tl_fine: np.ndarray) -> np.ndarray:
    """Receivers within DYNAMIC_RANGE_DB of the loudest one of their y row:
    y is range in the range-depth examples and the distance along the
    isobaths in the wedge."""
    best = np.min(tl_fine, axis=(0, 2), keepdims=True)
    return tl_fine < best + DYNAMIC_RANGE_DB


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("names", nargs="*", default=list(EXAMPLES))
    args = parser.parse_args()
    print("| example | rays | CPU s | rays (check) | CPU s (check) | median dB | p90 dB | "
          "band levels, max dB |")
    print("|---|---|---|---|---|---|---|---|")
    for name in args.names:
        config = EXAMPLES[name]()
        tl, rays, seconds = tl_db(config)
        tl_fine, rays_fine, seconds_fine = tl_db(refined(config))
        keep = compared(tl_fine)
        diff = np.abs(tl - tl_fine)[keep]
        bands = np.abs(band_levels_db(tl) - band_levels_db(tl_fine)).max()
        print(f"| {name} | {rays} | {seconds:.1f} | {rays_fine} | {seconds_fine:.1f} | "
              f"{np.median(diff):.2f} | {np.percentile(diff, 90):.2f} | {bands:.2f} |",
              flush=True)


if __name__ == "__main__":
    main()
