"""Rays whose state stops being finite: stopped, counted, reported once."""

import math
import warnings

import numpy as np
import pytest

import velm
from velmtools.rays import Seabed


def rough_canyon(azimuths, elevations):
    # A shelf sloping from 60 m to 700 m over 16 km, cut by a narrow canyon
    # 300 m deep along x = 0 and roughened by sparse steep knolls (a fixed
    # draw), over a rigid seabed (which never spends a ray, so the rays below
    # run on); a summer profile (warm mixed layer, thermocline, slow deep
    # water). Source 40 m deep at 100 Hz, 50 m steps. Rays bouncing for tens
    # of kilometres among the knolls part from their neighbours exponentially
    # (the ray chaos of a rough boundary), until P and Q overflow a float.
    xs = np.linspace(-6000.0, 6000.0, 25)
    ys = np.linspace(-14000.0, 2000.0, 33)
    x, y = np.meshgrid(xs, ys, indexing="ij")
    depth = 60.0 + 0.04 * (2000.0 - y) + 300.0 * np.exp(-(x / 500.0) ** 2) * (y < 0)
    depth = depth + np.random.default_rng(0).uniform(0.0, 1.0, depth.shape) ** 4 * 250.0
    z_ssp = [0.0, 20.0, 30.0, 50.0, 80.0, 120.0, 200.0, 400.0, 1000.0]
    c_profile = [1521.0, 1520.8, 1512.0, 1498.0, 1490.0, 1487.5, 1486.0, 1485.5, 1488.0]
    return {
        "ssp": {"x_ssp_m": [-2e4, 2e4], "y_ssp_m": [-2e4, 2e4], "z_ssp_m": z_ssp,
                "c_m_s": c_profile * 4},
        "bathymetry": {"x_bty_m": list(xs), "y_bty_m": list(ys), "z_bty_m": list(depth.ravel()),
                       "bottom_model": {"model": "rigid"}},
        "source": {"position": [0.0, 0.0, 40.0], "freq_hz": [100.0],
                   "launch_elev_deg": elevations, "launch_azim_deg": azimuths},
        # One receiver behind the source, one where the poisoned rays pass.
        "receivers": {"config_type": "grid", "x_rcvr_m": [0.0, 300.0],
                      "y_rcvr_m": [-4000.0, 3000.0], "z_rcvr_m": [40.0]},
        "beam": {"step_m": 50.0, "max_steps": 2000, "max_range_m": 14000.0,
                 "show_progress": False},
    }


# Launch indices 1 (30, -19) and 2 (132, -26) overflow; 0 and 3 do not.
FAN = ([30.0, 132.0], [-26.0, -19.0])


def report(count, index, azimuth, elevation):
    rays = "2 rays were" if count == 2 else "1 ray was"
    return (rf"velm: {rays} stopped where their state stopped being finite .* the first "
            rf"\(launch index {index}, azimuth {azimuth} deg, elevation {elevation} deg\) "
            r"at step \d+, position \(")


def finite_pressure(result):
    field = result["pressure_field"]
    return all(math.isfinite(v) for v in list(field["pressure_re"]) + list(field["pressure_im"]))


def test_poisoned_rays_are_stopped_and_reported_once():
    with pytest.warns(UserWarning, match=report(2, 1, 30, -19)) as record:
        result = velm.run_simulation(rough_canyon(*FAN))
    assert len([w for w in record if "stopped where their state" in str(w.message)]) == 1
    assert finite_pressure(result)


def test_fan_blocks_report_their_own_rays():
    # The block holding the first poisoned ray reports it with its launch
    # index in the whole fan; a block without one stays silent.
    with pytest.warns(UserWarning, match=report(1, 2, 132, -26)):
        block = velm.run_fan_block(rough_canyon(*FAN), 2, 4)
    assert finite_pressure(block)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        velm.run_fan_block(rough_canyon(*FAN), 3, 4)


def test_rays_stay_in_the_water_beyond_the_grid():
    # The shelf's depth is held beyond the grid's shallow edge (y > 2000 m),
    # level along y there. Rays reflected off that level seabed must come
    # back up: reflected off the edge cell's slope instead, they were sent
    # under the seabed, where no reflection fetched them back; they ran on
    # kilometres below it (or, thrown back to the tangent plane of a steep
    # knoll, above the sea surface) until their state overflowed. A ray that
    # skims a knoll's crest between two samples may dip under it by no more
    # than the crest's sagitta over a step, well under a metre here.
    config = rough_canyon(list(np.arange(0.0, 360.0, 6.0)), list(np.arange(-40.0, 41.0, 2.0)))
    config["beam"]["store_ray_paths"] = True
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = velm.run_simulation(config)
    seabed = Seabed.from_config(config["bathymetry"])
    points = np.concatenate([np.asarray(p) for p in result["ray_paths"] if p])
    assert points[:, 2].min() >= 0.0
    assert (points[:, 2] - seabed.depth_at(points[:, 0], points[:, 1])).max() < 2.0
    assert finite_pressure(result)


def test_finite_rays_give_no_warning(tiny_config):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        velm.run_simulation(tiny_config)
