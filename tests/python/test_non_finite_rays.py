"""Rays whose state stops being finite: stopped, counted, reported once."""

import math
import warnings

import numpy as np
import pytest

import velm


def rough_canyon(azimuths, elevations):
    # A shelf sloping from 60 m to 700 m over 16 km, cut by a narrow canyon
    # 300 m deep along x = 0 and roughened by sparse steep knolls (a fixed
    # draw), over a rigid seabed (which never spends a ray, so the rays below
    # run on); a summer profile (warm mixed layer, thermocline, slow deep
    # water). Source 40 m deep at 100 Hz, 50 m steps. Rays leaving the
    # shallow end of this grid grow P and Q exponentially until they overflow.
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


FAN = ([13.0, 14.0, 15.0], [-24.0, -23.0, -22.0])
REPORT = (r"velm: 2 rays were stopped where their state stopped being finite .* the first "
          r"\(launch index 4, azimuth 14 deg, elevation -23 deg\) at step \d+, position \(")


def finite_pressure(result):
    field = result["pressure_field"]
    return all(math.isfinite(v) for v in list(field["pressure_re"]) + list(field["pressure_im"]))


def test_poisoned_rays_are_stopped_and_reported_once():
    with pytest.warns(UserWarning, match=REPORT) as record:
        result = velm.run_simulation(rough_canyon(*FAN))
    assert len([w for w in record if "stopped where their state" in str(w.message)]) == 1
    assert finite_pressure(result)


def test_fan_blocks_report_their_own_rays():
    # The block holding the first poisoned ray reports it with its launch
    # index in the whole fan; a block without one stays silent.
    with pytest.warns(UserWarning, match=REPORT.replace("2 rays were", "1 ray was")):
        block = velm.run_fan_block(rough_canyon(*FAN), 3, 6)
    assert finite_pressure(block)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        velm.run_fan_block(rough_canyon(*FAN), 0, 3)


def test_finite_rays_give_no_warning(tiny_config):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        velm.run_simulation(tiny_config)
