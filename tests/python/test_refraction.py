"""Refracting water against its converged normal-mode field.

A 100 m shelf whose sound speed falls from 1520 to 1490 m/s with depth, over a
fluid seabed, at 250 Hz out to 10 km (``bench/refracting_shelf.py``): every
path beyond a few kilometres is a refracted ray that meets the surface or the
seabed again and again, so the sum is right only if each reflection gives the
beam the curvature of the reflected wave. With the curvature carried across
unchanged the median TL error was about 6 dB here.
"""

import importlib.util
from pathlib import Path

import velm

REPO = Path(__file__).resolve().parents[2]


def refracting_shelf():
    spec = importlib.util.spec_from_file_location("refracting_shelf",
                                                  REPO / "bench" / "refracting_shelf.py")
    assert spec and spec.loader
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_refracting_shelf_matches_the_normal_mode_field():
    # A 0.1 degree fan with seven azimuths and every fourth range and second
    # depth of the reference grid: 2.27 / 7.05 dB. The full grid with eleven
    # azimuths reads 2.21 / 6.99 dB at 0.05 degrees, 2.32 / 7.16 dB at 0.1.
    shelf = refracting_shelf()
    cfg = shelf.config(0.1, False, azimuths=7, range_stride=4, depth_stride=2)
    median, p90 = shelf.score(shelf.transmission_loss(velm.run_simulation(cfg)), 4, 2)
    assert median < 2.4 and p90 < 7.3, (median, p90)
