"""Transmission-loss error against launch spacing, with and without the
paraxial travel time, on three reference cases at 100 Hz out to 5 km.

    nice -n 10 .venv/bin/python bench/convergence_study.py [--quick]

Cases (isovelocity water, c = 1500 m/s, source and receivers chosen so that
the exact field is known):
- free field: source 15 km deep in a 30 km deep ocean, receivers in a cone
  around the source (closed form e^{ikr}/r);
- Lloyd's mirror: source at 50 m, receivers at 10-90 m below a pressure-
  release surface (two image sources), compared away from interference nulls;
- shelf: 100 m of water over a fluid seabed (1700 m/s, 1.5 g/cm3, 0.5 dB per
  wavelength), source at 50 m, receivers at 10-90 m; the reference is the
  paraxial run at a 0.125 degree fan, the finest of the study.
Prints the markdown tables of the README: median and 90th-percentile |TL
error| per spacing, rays and seconds per run (both cores).
"""

from __future__ import annotations

import argparse
import time

import numpy as np

import velm
from velmtools.reference_cases import SHELF_REFERENCE_SPACING_DEG, reference_cases

SPACINGS_DEG = (0.125, 0.25, 0.5, 1.0, 2.0)


def run(case, spacing_deg: float, paraxial: bool):
    cfg = case.config(spacing_deg, paraxial)
    start = time.perf_counter()
    res = velm.run_simulation(cfg)
    seconds = time.perf_counter() - start
    field = res["pressure_field"]
    p = np.asarray(field["pressure_re"]) + 1j * np.asarray(field["pressure_im"])
    rays = len(cfg["source"]["launch_elev_deg"]) * len(cfg["source"]["launch_azim_deg"])
    return p, rays, seconds


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="skip the 0.125 degree fans")
    args = parser.parse_args()
    spacings = SPACINGS_DEG[1:] if args.quick else SPACINGS_DEG
    for case in reference_cases():
        print(f"\n### {case.name}\n")
        print("| spacing (deg) | rays | option | median dB | p90 dB | s |")
        print("|---|---|---|---|---|---|")
        reference = case.reference()
        if reference is None:  # self-converged: the finest paraxial run
            reference = run(case, SHELF_REFERENCE_SPACING_DEG, True)[0]
        for spacing in spacings:
            for paraxial in (False, True):
                p, rays, seconds = run(case, spacing, paraxial)
                err = case.errors_db(p, reference)
                print(f"| {spacing:g} | {rays} | {'paraxial' if paraxial else 'axis'} | "
                      f"{np.median(err):.3f} | {np.percentile(err, 90):.3f} | {seconds:.2f} |",
                      flush=True)


if __name__ == "__main__":
    main()
