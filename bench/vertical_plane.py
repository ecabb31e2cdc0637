"""The vertical-plane (2-D) mode against the 3-D run of the same scene.

    nice -n 10 .venv/bin/python bench/vertical_plane.py [--spacing 0.05] [--paraxial]
        [--range-stride 1] [--depth-stride 1]

Two axially symmetric shelves of bench/refracting_shelf.py, the refracting
one (1520 - 0.3 z m/s) and the same water made isovelocity: each run once
with eleven azimuths about the receiver plane (3-D) and once with the
plane's one azimuth and beam.geometry "2d", at the same elevation fan. One
engine thread (VELM_NUM_THREADS=1), CPU seconds of this process, all runs in
one sitting. Prints, per shelf, the median and 90th percentile of
|TL_2d - TL_3d| over the refracting shelf's scored receivers, each run's
score against the normal-mode field (meaningful for the refracting shelf
only), the seconds and the cost ratio.
"""

from __future__ import annotations

import argparse
import importlib.util
import os
import time
from pathlib import Path

import numpy as np

os.environ["VELM_NUM_THREADS"] = "1"
import velm  # noqa: E402  (the thread limit is read when the pool starts)


def shelf_module():
    path = Path(__file__).resolve().parent / "refracting_shelf.py"
    spec = importlib.util.spec_from_file_location("refracting_shelf", path)
    assert spec and spec.loader
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def timed_tl(shelf, cfg: dict) -> tuple[np.ndarray, float]:
    start = time.process_time()
    result = velm.run_simulation(cfg)
    return shelf.transmission_loss(result), time.process_time() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--spacing", type=float, default=0.05)
    parser.add_argument("--paraxial", action="store_true")
    parser.add_argument("--range-stride", type=int, default=1)
    parser.add_argument("--depth-stride", type=int, default=1)
    args = parser.parse_args()
    shelf = shelf_module()
    strides = (args.range_stride, args.depth_stride)
    ref = np.load(shelf.REFERENCE)
    scored = ref["scored"][::args.depth_stride, ::args.range_stride]
    print(f"fan {args.spacing:g} deg, paraxial_time {args.paraxial}, strides {strides}")
    print("| shelf | |2d-3d| median / p90 dB | 3d vs modes | 2d vs modes | 3d s | 2d s | 2d/3d |")
    print("|---|---|---|---|---|---|---|")
    for name, gradient in (("refracting", 0.3), ("isovelocity", 0.0)):
        tl = {}
        seconds = {}
        for geometry in ("3d", "2d"):
            cfg = shelf.config(args.spacing, args.paraxial, range_stride=args.range_stride,
                               depth_stride=args.depth_stride, geometry=geometry,
                               gradient_s=gradient)
            tl[geometry], seconds[geometry] = timed_tl(shelf, cfg)
        gap = np.abs(tl["2d"] - tl["3d"])[scored]
        modes = {g: "%.2f / %.2f" % shelf.score(tl[g], *strides) for g in tl}
        print(f"| {name} | {np.median(gap):.3f} / {np.percentile(gap, 90):.3f} | {modes['3d']} "
              f"| {modes['2d']} | {seconds['3d']:.2f} | {seconds['2d']:.2f} "
              f"| {seconds['2d'] / seconds['3d']:.3f} |")


if __name__ == "__main__":
    main()
