"""The vertical-plane (2-D) mode against the 3-D run of the same scene.

    nice -n 10 .venv/bin/python bench/vertical_plane.py [--spacing 0.05] [--paraxial]
        [--range-stride 1] [--depth-stride 1]
    nice -n 10 .venv/bin/python bench/vertical_plane.py --wedge

Two axially symmetric shelves of bench/refracting_shelf.py, the refracting
one (1520 - 0.3 z m/s) and the same water made isovelocity: each run once
with eleven azimuths about the receiver plane (3-D) and once with the
plane's one azimuth and beam.geometry "2d", at the same elevation fan. One
engine thread (VELM_NUM_THREADS=1), CPU seconds of this process, all runs in
one sitting. Prints, per shelf, the median and 90th percentile of
|TL_2d - TL_3d| over the refracting shelf's scored receivers, each run's
score against the normal-mode field (meaningful for the refracting shelf
only), the seconds and the cost ratio.

With --wedge: where N x 2-D is not enough. The wedge of
examples/wedge_3d.json (slope 1:20 rising toward +x, 25 Hz) with receivers
at 30 m on three bearings, downslope (-90), oblique (-45) and along the
isobaths (0), 1 to 15 km: the example's 3-D fan against one slice per
bearing. Prints the median and 90th percentile of |TL_slices - TL_3d| per
bearing.
"""

from __future__ import annotations

import argparse
import importlib.util
import json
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


def wedge() -> None:
    from velmtools.config import polar_receivers
    base = json.loads((Path(__file__).resolve().parents[1] / "examples" /
                       "wedge_3d.json").read_text())
    bearings = [-90.0, -45.0, 0.0]
    ranges = np.arange(1000.0, 15001.0, 250.0)
    base["receivers"] = polar_receivers(ranges, bearings, [30.0])
    tl = {}
    seconds = {}
    for geometry in ("3d", "2d"):
        cfg = json.loads(json.dumps(base))
        if geometry == "2d":
            cfg["source"]["launch_azim_deg"] = bearings
            cfg["beam"]["geometry"] = "2d"
        start = time.process_time()
        field = velm.run_simulation(cfg)["pressure_field"]
        seconds[geometry] = time.process_time() - start
        p = np.abs(np.asarray(field["pressure_re"]) + 1j * np.asarray(field["pressure_im"]))
        tl[geometry] = (-20.0 * np.log10(np.maximum(p, 1e-30))).reshape(len(bearings), -1)
    print(f"wedge, CPU s: 3-D {seconds['3d']:.2f}, slices {seconds['2d']:.2f}")
    print("| bearing (deg) | |TL slices - TL 3d| median / p90 dB |")
    print("|---|---|")
    for i, bearing in enumerate(bearings):
        gap = np.abs(tl["2d"][i] - tl["3d"][i])
        print(f"| {bearing:g} | {np.median(gap):.2f} / {np.percentile(gap, 90):.2f} |")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--spacing", type=float, default=0.05)
    parser.add_argument("--paraxial", action="store_true")
    parser.add_argument("--range-stride", type=int, default=1)
    parser.add_argument("--depth-stride", type=int, default=1)
    parser.add_argument("--wedge", action="store_true")
    args = parser.parse_args()
    if args.wedge:
        wedge()
        return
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
