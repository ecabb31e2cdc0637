"""Likely-mistake warnings of velmtools: one table of configurations that
should each raise exactly one finding, configurations that should raise
none (the bundled examples among them), and the three ways they reach a
user: the builders, ``velmtools.run`` and the command line."""

from __future__ import annotations

import copy
import json
import re
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python"))  # test the source tree, not an installed copy

import velmtools as vt  # noqa: E402
from velmtools.__main__ import main  # noqa: E402
from velmtools.checks import check_config, check_result, config_errors  # noqa: E402

try:
    import velm
except ImportError:  # the extension is built separately
    velm = None


def _array(points):
    pts = np.asarray(points, dtype=float)
    return {"config_type": "array", "x_rcvr_m": pts[:, 0].tolist(),
            "y_rcvr_m": pts[:, 1].tolist(), "z_rcvr_m": pts[:, 2].tolist()}


def _set(path, value):
    """A change to the tiny configuration: path is 'record.key' or 'record'."""
    def change(cfg):
        record, _, key = path.partition(".")
        if key:
            cfg[record][key] = value
        else:
            cfg[record] = value
    return change


def _bottom(**model):
    def change(cfg):
        cfg["bathymetry"]["bottom_model"] = model
    return change


# (change to the tiny configuration, pattern of the one expected message)
MISTAKES = {
    "receiver-axis-descending": (_set("receivers.y_rcvr_m", [200.0, 100.0]),
                                 r"^receivers\.y_rcvr_m: not strictly ascending \(200 is "
                                 r"followed by 100\).*silently missed"),
    "receiver-axis-repeated": (_set("receivers.y_rcvr_m", [100.0, 100.0]),
                               r"^receivers\.y_rcvr_m: not strictly ascending"),
    "ssp-axis-descending": (_set("ssp.z_ssp_m", [100.0, 0.0]),
                            r"^ssp\.z_ssp_m: not strictly ascending"),
    "source-above-surface": (_set("source.position", [0.0, 0.0, -5.0]),
                             r"^source\.position: depth -5 m is above the sea surface.*"
                             r"positive down"),
    "source-in-seabed": (_set("source.position", [0.0, 0.0, 150.0]),
                         r"^source\.position: depth 150 m is below the seabed \(100 m"),
    "grid-level-in-seabed": (_set("receivers.z_rcvr_m", [50.0, 150.0]),
                             r"^receivers\.z_rcvr_m: 1 depth\(s\) from 150 m lie below "
                             r"the seabed under every receiver"),
    "grid-level-in-air": (_set("receivers.z_rcvr_m", [-10.0, 50.0]),
                          r"^receivers\.z_rcvr_m: 1 depth\(s\) above the sea surface"),
    "array-point-in-seabed": (_set("receivers", _array([[0, 100, 50], [0, 200, 120]])),
                              r"^receivers: 1 of 2 receivers lie below the seabed \(x 0 "
                              r"km, y 0\.2 km, z 120 m\)"),
    "array-point-in-air": (_set("receivers", _array([[0, 100, -3], [0, 200, 50]])),
                           r"^receivers: 1 of 2 receivers lie above the sea surface"),
    "bottom-speed-typo": (_bottom(model="acoustic", compressional_speed_m_s=17000.0,
                                  density_g_cm3=1.8),
                          r"^bathymetry\.bottom_model\.compressional_speed_m_s: 17000 m/s is "
                          r"above 10,000"),
    "bottom-model-typo": (_bottom(model="acoustic", compressional_speed_m_s=1650.0,
                                  densty_g_cm3=1.8),
                          r"^bathymetry\.bottom_model\.densty_g_cm3: unknown key, which velm "
                          r"drops without a warning.*a typo of `density_g_cm3`"),
    "elevations-in-radians": (_set("source.launch_elev_deg", list(np.radians([-30, 0, 30]))),
                              r"^source\.launch_elev_deg: the fan runs from -0\.523599 to "
                              r"0\.523599 in steps of 0\.523599, as radians the round -30° to "
                              r"30° in steps of 30°.*numpy\.degrees"),
    "azimuths-in-radians": (_set("source.launch_azim_deg", list(np.radians(np.arange(0, 360, 10)))),
                            r"^source\.launch_azim_deg: the fan runs from 0 to 6\.10865 in "
                            r"steps of 0\.174533, as radians the round 0° to 350° in steps "
                            r"of 10°"),
    "receivers-in-km": (lambda cfg: (_set("receivers.y_rcvr_m", [0.1, 0.2])(cfg),
                                     _set("beam.max_range_m", 300.0 * 10)(cfg)),
                        r"^receivers: every receiver lies within 0\.2 m of the source "
                        r"horizontally, while beam\.max_range_m is 3000 m.*kilometres"),
    "shear-speed-typo": (_bottom(model="elastic", compressional_speed_m_s=2000.0,
                                 shear_speed_m_s=60000.0, density_g_cm3=2.0),
                         r"^bathymetry\.bottom_model\.shear_speed_m_s: 60000 m/s is above"),
    "fan-misses-receivers": (_set("source.launch_azim_deg", [88.0, 90.0, 92.0]),
                             r"^source\.launch_azim_deg: the fan \(88° to 92°\) misses the "
                             r"bearing of every receiver \(0° to 0°"),
}

CLEAN = {
    "tiny": lambda cfg: None,
    # Receivers at bearing 180 (atan2 gives +180) and a fan 178..182.
    "fan-across-south": lambda cfg: (
        _set("source.launch_azim_deg", [178.0, 180.0, 182.0])(cfg),
        _set("receivers.y_rcvr_m", [-200.0, -100.0])(cfg)),
    # Straight below the source any azimuth serves; soft mud has a low shear speed.
    "receivers-below-source": lambda cfg: (
        _set("receivers", _array([[0, 0, 60], [0, 0, 90]]))(cfg),
        _bottom(model="elastic", compressional_speed_m_s=1550.0, shear_speed_m_s=40.0,
                density_g_cm3=1.5)(cfg)),
    # Exactly on the seabed is in the water.
    "receiver-on-seabed": _set("receivers", _array([[0, 100, 100.0]])),
    # A narrow fan in degrees that is not wide in radians either; a fan of
    # a few degrees in azimuth; hydrophones close to a source in a short run.
    "narrow-fans-in-degrees": lambda cfg: (
        _set("source.launch_elev_deg", [-1.0, 0.0, 1.0])(cfg),
        _set("source.launch_azim_deg", [-2.0, 0.0, 2.0])(cfg)),
    "close-receivers-short-run": lambda cfg: (
        _set("receivers.y_rcvr_m", [0.5, 1.0])(cfg), _set("beam.max_range_m", 50.0)(cfg)),
    # Land in a gridded bathymetry clipped at the shore line.
    "shore-at-zero-depth": _set("bathymetry.z_bty_m", [100.0, 100.0, 0.0, 0.0]),
}

# (change to the tiny configuration, pattern of the one expected error)
ERRORS = {
    "seabed-as-elevation": (_set("bathymetry.z_bty_m", [-100.0] * 4),
                            r"^bathymetry\.z_bty_m: the seabed lies 100 m above the sea surface "
                            r"under the source.*negate the elevation"),
    "land-given-as-negative-depth": (_set("bathymetry.z_bty_m", [100.0, 100.0, -20.0, -5.0]),
                                     r"^bathymetry\.z_bty_m: 2 of 4 depths are negative.*clip "
                                     r"the depths at 0"),
    "water-density-kg-m3": (_set("bathymetry.water_density_g_cm3", 1025.0),
                            r"^bathymetry\.water_density_g_cm3: 1025 g/cm³ is denser than any "
                            r"water.*divide it by 1000 \(1\.025 g/cm³\)"),
    "bottom-density-kg-m3": (_bottom(model="acoustic", compressional_speed_m_s=1650.0,
                                     density_g_cm3=1900.0),
                             r"^bathymetry\.bottom_model\.density_g_cm3: 1900 g/cm³ .*divide"),
    "water-speed-km-s": (_set("ssp.c_m_s", [1.5] * 8),
                         r"^ssp\.c_m_s: 1\.5 m/s is slower than sound in any water \(below "
                         r"300 m/s\); if the speeds are in km/s, multiply them by 1000"),
    "water-speed-typo": (_set("ssp.c_m_s", [1500.0] * 7 + [15000.0]),
                         r"^ssp\.c_m_s: 15000 m/s is faster than sound in any water \(above "
                         r"2000 m/s"),
    "bottom-speed-km-s": (_bottom(model="acoustic", compressional_speed_m_s=1.65,
                                  density_g_cm3=1.8),
                          r"^bathymetry\.bottom_model\.compressional_speed_m_s: 1\.65 m/s is "
                          r"slower than sound in any sediment.*multiply it by 1000"),
    "ssp-one-value-short": (_set("ssp.c_m_s", [1500.0] * 7),
                            r"^ssp\.c_m_s: 7 values given, but the 2 × 2 × 2 grid of x_ssp_m, "
                            r"y_ssp_m, z_ssp_m needs 8: one speed per grid node, z fastest$"),
    "ssp-lone-node": (lambda cfg: (_set("ssp.z_ssp_m", [0.0])(cfg),
                                   _set("ssp.c_m_s", [1500.0] * 4)(cfg)),
                      r"^ssp\.z_ssp_m: 1 node\(s\); every grid axis needs at least 2$"),
    "seabed-one-value-long": (_set("bathymetry.z_bty_m", [100.0] * 5),
                              r"^bathymetry\.z_bty_m: 5 values given, but the 2 × 2 grid .* "
                              r"needs 4"),
    "array-unequal-counts": (_set("receivers", {"config_type": "array", "x_rcvr_m": [0.0, 0.0],
                                                "y_rcvr_m": [100.0, 200.0], "z_rcvr_m": [50.0]}),
                             r"^receivers: x_rcvr_m, y_rcvr_m and z_rcvr_m have 2, 2 and 1 "
                             r"values"),
}


def one_finding(table, case, config, check):
    """The one message ``check`` gives for ``config`` changed as the table's
    case says, matching the case's pattern."""
    change, pattern = table[case]
    change(config)
    messages = check(config)
    assert len(messages) == 1, messages
    assert re.search(pattern, messages[0]), messages[0]
    return messages[0]


@pytest.mark.parametrize("case", list(MISTAKES), ids=list(MISTAKES))
def test_each_mistake_gives_one_message(case, tiny_config):
    assert "Likely cause" in one_finding(MISTAKES, case, tiny_config, check_config)


@pytest.mark.parametrize("case", list(CLEAN), ids=list(CLEAN))
def test_sound_configurations_give_none(case, tiny_config):
    CLEAN[case](tiny_config)
    assert check_config(tiny_config) == []
    assert config_errors(tiny_config, strict=True) == []


@pytest.mark.parametrize("case", list(ERRORS), ids=list(ERRORS))
def test_each_impossible_input_gives_one_error(case, tiny_config):
    one_finding(ERRORS, case, tiny_config, config_errors)


def test_impossible_inputs_stop_every_entry_point_before_the_module(tiny_config, tmp_path,
                                                                     capsys, monkeypatch):
    """velmtools.run, make_config and the command line raise one ValueError
    (the command line: one error line) listing every impossible input, and
    never call the module, which would stop on the short list with a
    FatalError that `except Exception` misses."""
    import types
    calls = []
    monkeypatch.setitem(sys.modules, "velm", types.SimpleNamespace(
        run_simulation=lambda cfg, /: calls.append(cfg)))
    tiny_config["ssp"]["c_m_s"] = [1.5] * 7
    tiny_config["bathymetry"]["water_density_g_cm3"] = 1025.0
    expected = (r"invalid configuration:\nssp\.c_m_s: 7 values given.*\n"
                r"ssp\.c_m_s: 1\.5 m/s .*\nbathymetry\.water_density_g_cm3: 1025")
    with pytest.raises(ValueError, match=expected):
        vt.run(tiny_config)
    with pytest.raises(ValueError, match=expected):
        vt.make_config(*(tiny_config[k] for k in ("ssp", "bathymetry", "source", "receivers",
                                                  "beam")))
    path = tmp_path / "cfg.json"
    path.write_text(json.dumps(tiny_config))
    assert main(["run", str(path)]) == 1
    err = capsys.readouterr().err
    assert err.startswith("velmtools: error: invalid configuration: ssp.c_m_s: 7 values given")
    assert err.count("\n") == 1 and "1025 g/cm³" in err
    assert calls == []


STRICT = {
    # (change adding an unknown key, pattern of the error with its suggestion)
    "top-level": (lambda cfg: cfg.update(sources={}), r"^sources: unknown key; did you mean "
                  r"`source`\?$"),
    "record": (_set("beam.max_step", 100), r"^beam\.max_step: unknown key; did you mean "
               r"`max_steps`\?$"),
    "bottom-model": (_bottom(model="acoustic", compressional_speed_m_s=1650.0, density_g_cm3=1.8,
                             compressional_attenuation_db_per_wavlength=0.8),
                     r"^bathymetry\.bottom_model\.compressional_attenuation_db_per_wavlength: "
                     r"unknown key; did you mean `compressional_attenuation_db_per_wavelength`"),
    "nothing-close": (_set("receivers.colour", "red"),
                      r"^receivers\.colour: unknown key; did you mean one of config_type, "
                      r"x_rcvr_m, y_rcvr_m, z_rcvr_m\?$"),
}


@pytest.mark.parametrize("case", list(STRICT), ids=list(STRICT))
def test_strict_mode_rejects_unknown_keys_with_a_suggestion(case, tiny_config):
    one_finding(STRICT, case, tiny_config, lambda cfg: config_errors(cfg, strict=True))
    assert config_errors(tiny_config) == []


def test_known_keys_are_those_of_the_module_reference():
    # The reference's key list, read by the tests that hold it to the reader
    # (they need the extension module).
    config_keys = pytest.importorskip("test_reference").config_keys
    from velmtools.checks import KNOWN_KEYS
    ours = {f"{path}.{key}" if path else key for path, keys in KNOWN_KEYS.items()
            for key in keys}
    assert ours - set(KNOWN_KEYS[""]) == config_keys()


@pytest.mark.parametrize("path", sorted((REPO / "examples").glob("*.json")),
                         ids=lambda p: p.stem)
def test_bundled_examples_give_none(path):
    assert check_config(json.loads(path.read_text(encoding="utf-8"))) == []


def test_malformed_configuration_is_left_to_the_module(tiny_config):
    tiny_config["bathymetry"]["z_bty_m"] = [100.0]           # wrong length
    tiny_config["receivers"]["x_rcvr_m"] = "zero"             # wrong type
    tiny_config["source"] = None
    del tiny_config["ssp"]
    assert check_config(tiny_config) == []


def _result(points, reached, delay=1.0):
    pts = np.asarray(points, dtype=float)
    n = len(pts)
    delay_s = np.where(reached, delay, np.inf).reshape(n, 1, 1)
    return vt.FieldResult(pressure=np.where(reached, 1e-3, 0.0).reshape(1, n, 1, 1),
                          delay_s=delay_s, amplitude=np.zeros((n, 1, 1)),
                          frequency_hz=np.array([100.0]), receiver_positions_m=pts)


UNREACHED = {
    # Receivers along +y at 10..40 m; the last one lies in the seabed.
    "beyond-the-reach": ([True, False, False, False], 1000.0,
                         "result: 2 of 3 receivers in the water were reached by no beam and "
                         "read zero pressure (x 0 km, y 0.2 to 0.25 km, z 20 to 40 m), "
                         "farther out on their bearing than any reached receiver; likely "
                         "cause: the launch fan's elevations or azimuths do not cover them, "
                         "or beam.max_steps ends the rays early"),
    "beyond-max-range": ([True, False, False, False], 220.0,
                         "than any reached receiver; likely cause: 1 of them lie "
                         "farther than beam.max_range_m = 220 m from the source"),
    "shadow-and-beyond": ([True, False, True, False, False, False], 1000.0,
                          "(x 0 km, y 0.3 to 0.35 km, z 10 to 20 m), farther out on their "
                          "bearing than any reached receiver (1 more lie in shadow zones "
                          "between reached receivers)"),
    "shadow-only": ([True, False, True, True, True, False], 1000.0, None),
    "all-reached": ([True, True, True, True, True, False], 1000.0, None),
}


@pytest.mark.parametrize("case", list(UNREACHED), ids=list(UNREACHED))
def test_unreached_receivers_counted_with_place_and_cause(case, tiny_config):
    reached, max_range, expected = UNREACHED[case]
    points = [[0, 100, 10], [0, 200, 20], [0, 250, 40], [0, 300, 10], [0, 350, 20],
              [0, 300, 150]][:len(reached) - 1] + [[0, 300, 150]]  # last one in the seabed
    tiny_config["beam"]["max_range_m"] = max_range
    messages = check_result(_result(points, reached), tiny_config)
    if expected is None:
        assert messages == []
    else:
        assert len(messages) == 1 and expected in messages[0], messages


def test_builders_warn_with_the_velmtools_category():
    with pytest.warns(vt.VelmtoolsWarning, match=r"source\.position: depth -25 m") as rec:
        vt.make_config(vt.ssp_block([0.0, 200.0], [1500.0, 1500.0]),
                       vt.plane_seabed((-1e3, 1e3), (-1e3, 1e3), 100.0),
                       vt.source_block((0.0, 0.0, -25.0), [100.0], [0.0]),
                       vt.grid_receivers([0.0], [100.0, 200.0], [50.0]),
                       vt.beam_block(step_m=10.0, max_range_m=300.0))
    assert rec[0].filename == __file__  # points at the caller's line
    assert issubclass(vt.VelmtoolsWarning, UserWarning)


def test_cli_prints_mistakes_and_honours_filters(tiny_config, tmp_path, capsys, monkeypatch):
    import types
    tiny_config["source"]["position"] = [0.0, 0.0, -5.0]
    seen = []

    def run_simulation(cfg, /):
        seen.append(cfg)
        # One receiver of two reached.
        return {"pressure_field": {"x_m": [0.0], "y_m": [100.0, 200.0], "z_m": [50.0],
                                   "frequency_hz": [100.0], "shape": (1, 1, 2, 1),
                                   "pressure_re": [0.01, 0.0], "pressure_im": [0.0, 0.0],
                                   "delay_s": [0.07, float("inf")], "amplitude": [1.0, 0.0]}}

    monkeypatch.setitem(sys.modules, "velm", types.SimpleNamespace(run_simulation=run_simulation))
    path = tmp_path / "cfg.json"
    path.write_text(json.dumps(tiny_config))
    assert main(["run", str(path)]) == 0
    # The one-ray fan is far coarser than the fan guidance; those notes have
    # their own tests.
    err = [line for line in capsys.readouterr().err.splitlines()
           if not line.startswith("velmtools: warning: source.launch_")]
    assert [line[:59] for line in err] == [
        "velmtools: warning: source.position: depth -5 m is above th",
        "velmtools: warning: result: 1 of 2 receivers in the water w"]
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", category=vt.VelmtoolsWarning)
        assert main(["run", str(path)]) == 0
    assert capsys.readouterr().err == ""
    assert len(seen) == 2


@pytest.mark.skipif(velm is None, reason="velm extension module not importable")
def test_run_warns_about_a_fan_that_misses_and_the_silent_receivers(tiny_config):
    cfg = copy.deepcopy(tiny_config)
    cfg["source"]["launch_azim_deg"] = [90.0]  # along +x; receivers lie along +y
    with pytest.warns(vt.VelmtoolsWarning) as rec:
        res = vt.run(cfg)
    messages = [str(w.message) for w in rec]
    assert messages[0].startswith("source.launch_azim_deg: the fan (90° to 90°) misses")
    # The fan guidance of the command line, then the run's own finding.
    assert messages[1].startswith("source.launch_azim_deg: the fan reaches only 0 spacings")
    assert messages[2].startswith("result: 2 of 2 receivers in the water were reached "
                                  "by no beam")
    assert not np.any(res.pressure)
    # Five azimuth spacings either side of the receivers' bearing, as the
    # guidance asks: reaches both receivers, silent.
    tiny_config["source"]["launch_azim_deg"] = list(np.arange(-5.0, 5.1, 1.0))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vt.run(tiny_config)
