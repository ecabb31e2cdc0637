"""Shared fixtures: one tiny valid configuration, copied and changed per case."""

import copy

import pytest


def _tiny_config():
    # Isovelocity water 100 m deep over a rigid flat seabed; one ray along +y.
    return {
        "ssp": {
            "x_ssp_m": [-1000.0, 1000.0],
            "y_ssp_m": [-1000.0, 1000.0],
            "z_ssp_m": [0.0, 100.0],
            "c_m_s": [1500.0] * 8,
        },
        "bathymetry": {
            "x_bty_m": [-1000.0, 1000.0],
            "y_bty_m": [-1000.0, 1000.0],
            "z_bty_m": [100.0] * 4,
        },
        "source": {
            "position": [0.0, 0.0, 50.0],
            "freq_hz": [100.0],
            "launch_elev_deg": [0.0],
            "launch_azim_deg": [0.0],
        },
        "receivers": {
            "config_type": "grid",
            "x_rcvr_m": [0.0],
            "y_rcvr_m": [100.0, 200.0],
            "z_rcvr_m": [50.0],
        },
        "beam": {"step_m": 10.0, "max_steps": 100, "max_range_m": 300.0},
    }


@pytest.fixture
def tiny_config():
    return copy.deepcopy(_tiny_config())
