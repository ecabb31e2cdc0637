"""The earliest arrival is never faster than sound.

No sound reaches a receiver at distance r from the source before r / c_max,
c_max the fastest sound speed of the water. A beam's travel time off its
axis is an extrapolation (the foot point's time, or the wave front's
curvature term) that in the tails of a beam, or on a beam spread far wider
than its neighbours, came out seconds early: 17 receivers of the Munk example
read faster than sound, 1,165 with paraxial_time. Only contributions within
one beam width of an axis, on beams spread no more than 20 dB beyond
spherical, now compete; under paraxial_time, only those whose curvature term
puts them ahead of the foot point by no more than sound takes to cross the
offset.

What remains is second order: beside the axis the foot point's time falls
short of the wave front's by about half the squared angle of the receiver's
offset seen from the source, a few thousandths of the travel time at most for
the widest beams that compete (3.3e-3 in the 3-D wedge, whose slope spreads
the beams), and float travel times round by about 1e-6 of it. Receivers below the seabed, which only beam tails
reach and whose values mean nothing, are left out.
"""

import json
from pathlib import Path

import numpy as np
import pytest

import velm

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
SECOND_ORDER = 5e-3  # of r / c_max, see above


def receiver_points(field):
    if "x_m" in field:
        x, y, z = np.meshgrid(field["x_m"], field["y_m"], field["z_m"], indexing="ij")
        return np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)
    return np.asarray(field["receiver_positions_m"])


def seabed_depth(bathymetry, points):
    # Bilinear in the (x, y) grid, edges held, as the engine reads it.
    xs, ys = np.asarray(bathymetry["x_bty_m"]), np.asarray(bathymetry["y_bty_m"])
    z = np.asarray(bathymetry["z_bty_m"], dtype=float).reshape(xs.size, ys.size)
    i = np.clip(np.searchsorted(xs, points[:, 0]) - 1, 0, xs.size - 2)
    j = np.clip(np.searchsorted(ys, points[:, 1]) - 1, 0, ys.size - 2)
    tx = np.clip((points[:, 0] - xs[i]) / (xs[i + 1] - xs[i]), 0, 1)
    ty = np.clip((points[:, 1] - ys[j]) / (ys[j + 1] - ys[j]), 0, 1)
    return ((1 - tx) * (1 - ty) * z[i, j] + tx * (1 - ty) * z[i + 1, j]
            + (1 - tx) * ty * z[i, j + 1] + tx * ty * z[i + 1, j + 1])


def assert_no_faster_than_sound(cfg, min_reached):
    field = velm.run_simulation(cfg)["pressure_field"]
    delay = np.asarray(field["delay_s"])
    points = receiver_points(field)
    in_water = points[:, 2] <= seabed_depth(cfg["bathymetry"], points)
    reached = np.isfinite(delay) & in_water
    assert reached.sum() >= min_reached * in_water.sum()
    bound = np.linalg.norm(points - np.asarray(cfg["source"]["position"]), axis=1) \
        / max(cfg["ssp"]["c_m_s"])
    shortfall = (bound - delay)[reached] / bound[reached]
    assert shortfall.max() < SECOND_ORDER, points[reached][np.argmax(shortfall)]


def example(name, paraxial_time, every=1):
    with open(EXAMPLES / f"{name}.json") as f:
        cfg = json.load(f)
    cfg["beam"]["paraxial_time"] = paraxial_time
    receivers = cfg["receivers"]
    receivers["y_rcvr_m"] = receivers["y_rcvr_m"][::every]
    return cfg


# Every 4th range of the Munk example (whose far field held the faulty
# receivers) and of the seamount, every receiver of the shelf and the wedge.
@pytest.mark.parametrize("paraxial_time", [False, True], ids=["axis-time", "paraxial-time"])
@pytest.mark.parametrize("name, every, min_reached", [
    ("munk_deep_water", 4, 0.85), ("shelf_fluid_bottom", 1, 0.99),
    ("wedge_3d", 3, 0.99), ("seamount", 4, 0.4)])
def test_examples(name, every, min_reached, paraxial_time):
    assert_no_faster_than_sound(example(name, paraxial_time, every), min_reached)


def canyon(paraxial_time):
    # A shelf sloping from 60 m to 700 m over 16 km, cut by a canyon 300 m
    # deep along x = 0, over a fluid seabed; a summer profile (warm mixed
    # layer, thermocline, slow deep water) as temperature and salinity give
    # it. Source 40 m deep at 100 Hz, 50 m steps, a fan aimed down the
    # canyon and across it.
    xs = np.linspace(-6000.0, 6000.0, 25)
    ys = np.linspace(-14000.0, 2000.0, 33)
    x, y = np.meshgrid(xs, ys, indexing="ij")
    depth = 60.0 + 0.04 * (2000.0 - y) + 300.0 * np.exp(-(x / 800.0) ** 2) * (y < 0)
    z_ssp = [0.0, 20.0, 30.0, 50.0, 80.0, 120.0, 200.0, 400.0, 1000.0]
    c_profile = [1521.0, 1520.8, 1512.0, 1498.0, 1490.0, 1487.5, 1486.0, 1485.5, 1488.0]
    return {
        "ssp": {"x_ssp_m": [-2e4, 2e4], "y_ssp_m": [-2e4, 2e4], "z_ssp_m": z_ssp,
                "c_m_s": c_profile * 4},
        "bathymetry": {"x_bty_m": list(xs), "y_bty_m": list(ys),
                       "z_bty_m": list(depth.ravel()),
                       "bottom_model": {"model": "acoustic", "compressional_speed_m_s": 1650.0,
                                        "density_g_cm3": 1.8,
                                        "compressional_attenuation_db_per_wavelength": 0.8}},
        "source": {"position": [0.0, 0.0, 40.0], "freq_hz": [100.0],
                   "launch_elev_deg": list(np.arange(-24.0, 24.01, 1.0)),
                   "launch_azim_deg": list(np.arange(150.0, 210.01, 1.0))},
        "receivers": {"config_type": "grid", "x_rcvr_m": list(np.arange(-3000.0, 3001.0, 500.0)),
                      "y_rcvr_m": list(np.arange(-13000.0, -499.0, 500.0)),
                      "z_rcvr_m": [10.0, 40.0, 100.0, 250.0]},
        "beam": {"step_m": 50.0, "max_steps": 2000, "max_range_m": 14000.0,
                 "paraxial_time": paraxial_time},
    }


# Under paraxial_time a beam converging on a focus 9 km out put a receiver
# 500 m off its axis (within one width) 0.6 s ahead of its foot point, faster
# than sound could cross those 500 m: 7 % before r / c_max.
@pytest.mark.parametrize("paraxial_time", [False, True], ids=["axis-time", "paraxial-time"])
def test_canyon(paraxial_time):
    assert_no_faster_than_sound(canyon(paraxial_time), 0.6)
