"""velmtools.run: numpy and pandas values anywhere in a configuration, the
same field as the plain configuration, and the module's reference in help()."""

from __future__ import annotations

import copy
import json

import numpy as np
import pandas as pd
import pytest

import velm
import velmtools as vt
from velmtools._plain import plain


def numpy_flavoured(config):
    """The same configuration written with numpy and pandas values."""
    cfg = copy.deepcopy(config)
    cfg["ssp"]["c_m_s"] = np.array(cfg["ssp"]["c_m_s"], dtype=np.float32).reshape(2, 2, 2)
    cfg["ssp"]["z_ssp_m"] = pd.Series(cfg["ssp"]["z_ssp_m"])
    cfg["bathymetry"]["z_bty_m"] = np.asarray(cfg["bathymetry"]["z_bty_m"])
    cfg["source"]["position"] = tuple(np.float64(v) for v in cfg["source"]["position"])
    cfg["source"]["freq_hz"] = np.float32(100.0)[None]
    cfg["source"]["launch_elev_deg"] = np.linspace(-1.0, 1.0, 3)
    cfg["receivers"]["y_rcvr_m"] = pd.Series(cfg["receivers"]["y_rcvr_m"], name="y")
    cfg["beam"]["max_steps"] = np.int64(cfg["beam"]["max_steps"])
    cfg["beam"]["step_m"] = np.float32(cfg["beam"]["step_m"])
    cfg["beam"]["store_ray_paths"] = np.bool_(True)
    return cfg


def test_numpy_input_gives_the_plain_field(tiny_config):
    cfg = numpy_flavoured(tiny_config)
    expected = copy.deepcopy(tiny_config)
    expected["source"]["launch_elev_deg"] = [-1.0, 0.0, 1.0]
    expected["beam"]["store_ray_paths"] = True
    result = vt.run(cfg)
    reference = vt.FieldResult.from_dict(velm.run_simulation(expected))
    assert isinstance(result, vt.FieldResult)
    np.testing.assert_array_equal(result.pressure, reference.pressure)
    np.testing.assert_array_equal(result.delay_s, reference.delay_s)
    assert len(result.ray_paths) == 3


def test_plain_is_json_with_exact_values(tiny_config):
    converted = plain(numpy_flavoured(tiny_config))
    assert json.loads(json.dumps(converted)) == converted
    assert converted["ssp"]["c_m_s"] == [1500.0] * 8
    grid = np.arange(24.0).reshape(2, 3, 4)  # (x, y, z): z fastest in c_m_s
    assert plain(grid) == [grid[i, j, k] for i in range(2) for j in range(3) for k in range(4)]
    assert converted["beam"]["max_steps"] == 100 and type(converted["beam"]["max_steps"]) is int
    assert converted["beam"]["store_ray_paths"] is True
    # A float32 becomes the Python float of the same value, not its decimal text.
    assert plain(np.float32(0.1)) == float(np.float32(0.1)) != 0.1


def test_module_itself_still_rejects_numpy(tiny_config):
    cfg = copy.deepcopy(tiny_config)
    cfg["source"]["launch_elev_deg"] = np.zeros(1)
    with pytest.raises(RuntimeError, match="^json.dumps failed: TypeError: "):
        velm.run_simulation(cfg)


def test_unconvertible_values_still_fail_as_in_the_module(tiny_config):
    cfg = copy.deepcopy(tiny_config)
    cfg["source"]["freq_hz"] = {100.0}
    with pytest.raises(RuntimeError, match="^json.dumps failed: TypeError: "):
        vt.run(cfg)


def test_help_shows_the_module_reference():
    doc = vt.run.__doc__
    assert "numpy arrays, numpy scalars and pandas Series" in doc
    for text in ("ssp.c_m_s : ", "beam.integration_method : ", "pressure_field.delay_s : ",
                 "Phase convention", "exp(-i k r)"):
        assert text in doc
