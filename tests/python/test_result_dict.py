"""Layout of the returned dictionary."""

import math

import numpy as np
import pytest

import velm


def test_grid_layout_and_flattening(tiny_config):
    tiny_config["source"]["freq_hz"] = [50.0, 0.1]
    tiny_config["receivers"].update(x_rcvr_m=[-10.0, 0.0, 10.0], y_rcvr_m=[100.0, 200.0],
                                    z_rcvr_m=[10.0, 20.0, 30.0, 40.0])
    result = velm.run_simulation(tiny_config)
    assert list(result) == ["pressure_field"]
    field = result["pressure_field"]
    assert list(field) == ["x_m", "y_m", "z_m", "frequency_hz", "shape", "pressure_re",
                           "pressure_im", "delay_s", "amplitude"]
    assert field["shape"] == (2, 3, 2, 4)
    assert all(type(n) is int for n in field["shape"])
    assert len(field["pressure_re"]) == len(field["pressure_im"]) == 48
    assert len(field["delay_s"]) == len(field["amplitude"]) == 24
    # Every float is the stored 32-bit value widened exactly.
    assert field["frequency_hz"] == [50.0, float(np.float32(0.1))]
    assert field["x_m"] == [-10.0, 0.0, 10.0]


def test_array_layout(tiny_config):
    tiny_config["receivers"] = {"config_type": "array", "x_rcvr_m": [0.0, 1.0, 2.0],
                                "y_rcvr_m": [100.0, 150.0, 200.0], "z_rcvr_m": [10.0, -5.0, 30.0]}
    tiny_config["source"]["freq_hz"] = []
    with pytest.warns(UserWarning):
        field = velm.run_simulation(tiny_config)["pressure_field"]
    assert list(field) == ["receiver_positions_m", "frequency_hz", "shape", "pressure_re",
                           "pressure_im", "delay_s", "amplitude"]
    assert field["receiver_positions_m"] == [[0.0, 100.0, 10.0], [1.0, 150.0, 5.0],
                                             [2.0, 200.0, 30.0]]
    assert field["shape"] == (0, 3, 1, 1)
    assert field["pressure_re"] == field["pressure_im"] == field["frequency_hz"] == []
    assert len(field["delay_s"]) == 3


def test_unequal_array_lists_are_a_fatal_stop(tiny_config):
    tiny_config["receivers"] = {"config_type": "array", "x_rcvr_m": [0.0, 1.0, 2.0],
                                "y_rcvr_m": [1.0, 2.0, 3.0], "z_rcvr_m": [1.0, 2.0]}
    with pytest.raises(BaseException) as info:
        velm.run_simulation(tiny_config)
    assert info.value.args == ("array receiver coordinates must have equal lengths",)


@pytest.mark.parametrize("store", [False, True], ids=["no-paths", "paths"])
def test_empty_fan_gives_untouched_field(tiny_config, store):
    tiny_config["source"]["launch_azim_deg"] = []
    tiny_config["beam"]["store_ray_paths"] = store
    result = velm.run_simulation(tiny_config)
    assert list(result) == (["ray_paths", "pressure_field"] if store else ["pressure_field"])
    if store:
        assert result["ray_paths"] == []
    field = result["pressure_field"]
    assert all(math.isinf(d) and d > 0 for d in field["delay_s"])
    assert all(a == 0.0 for a in field["amplitude"])
    assert all(p == 0.0 for p in field["pressure_re"] + field["pressure_im"])


def test_ray_paths_one_per_ray_in_launch_order(tiny_config):
    tiny_config["source"]["launch_azim_deg"] = [0.0, 90.0]
    tiny_config["source"]["launch_elev_deg"] = [-5.0, 0.0, 5.0]
    tiny_config["beam"]["store_ray_paths"] = True
    paths = velm.run_simulation(tiny_config)["ray_paths"]
    assert len(paths) == 6
    for index, path in enumerate(paths):
        start = np.array(path[0])
        assert start == pytest.approx([0.0, 0.0, 50.0])
        heading = np.array(path[1]) - start
        # Azimuth-major order: the first three rays head along +y, the rest +x;
        # within each, elevation -5 (up), 0, +5 (down).
        along = heading[1] if index < 3 else heading[0]
        assert along > 0
        assert np.sign(heading[2]) == [-1, 0, 1][index % 3]
