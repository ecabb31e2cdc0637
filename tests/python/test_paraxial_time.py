"""The paraxial travel time (``beam.paraxial_time``): reading, accuracy of
whole runs against closed forms, and the unchanged default.

Reference fields: free field e^{ikr}/r and Lloyd's mirror (two image sources)
at 100 Hz out to 5 km, from ``velmtools.reference_cases``.
"""

from __future__ import annotations

import copy
import json
import struct
import sys
from pathlib import Path

import numpy as np
import pytest

import velm

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python"))

from velmtools.reference_cases import C_M_S, reference_cases  # noqa: E402

GOLDEN = Path(__file__).with_name("data") / "axis_time_golden.json"
WIDE = 5e4


def single_ray_configs() -> dict[str, dict]:
    """One ray each, so the result does not depend on how the fan is split
    among threads: a free-field ray, a ray bouncing in a shelf over a fluid
    seabed, and a ray across a sloping rigid seabed (3-D reflections)."""
    def base(depth, bottom, elev, azim, receivers, slope=0.0):
        return {
            "ssp": {"x_ssp_m": [-WIDE, WIDE], "y_ssp_m": [-WIDE, WIDE],
                    "z_ssp_m": [0.0, 3000.0], "c_m_s": [1500.0, 1520.0] * 4},
            "bathymetry": {"x_bty_m": [-WIDE, WIDE], "y_bty_m": [-WIDE, WIDE],
                           "z_bty_m": [depth - slope * WIDE] * 2 + [depth + slope * WIDE] * 2,
                           "bottom_model": bottom},
            "source": {"position": [0.0, 0.0, 40.0], "freq_hz": [50.0, 230.0],
                       "launch_elev_deg": [elev], "launch_azim_deg": [azim]},
            "receivers": receivers,
            "beam": {"step_m": 25.0, "max_steps": 3000, "max_range_m": 3000.0,
                     "integration_method": "rk2"},
        }
    grid = {"config_type": "grid", "x_rcvr_m": [-30.0, 0.0, 45.0],
            "y_rcvr_m": list(np.linspace(100.0, 2900.0, 15)), "z_rcvr_m": [5.0, 35.0, 80.0]}
    return {
        "free": base(2900.0, {"model": "rigid"}, 1.0, 0.5, grid),
        "shelf": base(100.0, {"model": "acoustic", "compressional_speed_m_s": 1700.0,
                              "density_g_cm3": 1.5,
                              "compressional_attenuation_db_per_wavelength": 0.5},
                      12.0, 0.0, grid),
        "slope": base(120.0, {"model": "rigid"}, 8.0, 25.0,
                      {"config_type": "array", "x_rcvr_m": [50.0, 400.0, 900.0, 1200.0],
                       "y_rcvr_m": [300.0, 1000.0, 2000.0, 2600.0],
                       "z_rcvr_m": [20.0, 60.0, 100.0, 30.0]}, slope=0.01),
    }


def result_bits(cfg: dict) -> dict[str, str]:
    """The result arrays as the hex text of their 32-bit floats."""
    field = velm.run_simulation(cfg)["pressure_field"]
    return {key: struct.pack(f"<{len(field[key])}f", *field[key]).hex()
            for key in ("pressure_re", "pressure_im", "delay_s", "amplitude")}


@pytest.mark.parametrize("name", sorted(single_ray_configs()))
@pytest.mark.parametrize("option", [None, False], ids=["key-absent", "false"])
def test_default_is_bit_identical_to_the_axis_time_results(name, option):
    # The golden bits were written by the engine before the option existed, and
    # again for the refracting shelf and slope when reflections started to
    # change the beam's curvature in a gradient, and for both when the frame's
    # turn at a reflection was taken from its cosine and sine (not the cosine
    # alone, whose rounding the reflections then amplified).
    cfg = single_ray_configs()[name]
    if option is not None:
        cfg["beam"]["paraxial_time"] = option
    golden = json.loads(GOLDEN.read_text())[name]
    assert result_bits(cfg) == golden


# Reading -----------------------------------------------------------------

BEAM_ORDER = ["step_m", "max_steps", "max_range_m", "store_ray_paths", "show_progress",
              "atomic_progress_counter", "integration_method"]


def test_key_and_positional_form_read_the_option(tiny_config):
    # Receivers 2 m beside the one ray: the option changes their pressure, so
    # equal results mean the same reading.
    tiny_config["receivers"]["z_rcvr_m"] = [52.0]
    keyed = copy.deepcopy(tiny_config)
    keyed["beam"]["paraxial_time"] = True
    on = velm.run_simulation(keyed)
    off = velm.run_simulation(tiny_config)
    assert on["pressure_field"]["pressure_re"] != off["pressure_field"]["pressure_re"]
    beam = dict(tiny_config["beam"], store_ray_paths=False, show_progress=False,
                atomic_progress_counter=False, integration_method="euler")
    positional = [beam[k] for k in BEAM_ORDER]
    # After the arrival count (0: no arrival lists) and the TL mode.
    assert velm.run_simulation(dict(tiny_config, beam=positional + [0, "coherent", True])) == on
    assert velm.run_simulation(dict(tiny_config, beam=positional + [0, "coherent", False])) == off
    assert velm.run_simulation(dict(tiny_config, beam=positional)) == off


@pytest.mark.parametrize(
    "beam, reason",
    [
        ({"paraxial_time": 1}, "invalid type: integer `1`, expected a boolean"),
        ({"paraxial_time": "yes"}, 'invalid type: string "yes", expected a boolean'),
        ({"paraxial_time": None}, "invalid type: null, expected a boolean"),
        ({"paraxial_time": True, "paraxial_time ": 0}, None),
        ("too-many", "trailing characters"),
        ("two", "invalid length 2, expected struct BeamSettings with 7 elements"),
    ],
    ids=["integer", "string", "null", "near-miss-key-is-ignored", "too-many-elements",
         "too-short-keeps-its-message"],
)
def test_reading_rejects_what_is_not_a_boolean(tiny_config, beam, reason):
    cfg = copy.deepcopy(tiny_config)
    if beam == "too-many":
        cfg["beam"] = [10.0, 100, 300.0, False, False, False, "euler", 0, "coherent", True, "3d",
                       True]
    elif beam == "two":
        cfg["beam"] = [10.0, 100]
    else:
        cfg["beam"].update(beam)
    if reason is None:
        with pytest.warns(UserWarning, match="velm: unknown input key is ignored: "
                                             "config.beam.paraxial_time "):
            velm.run_simulation(cfg)
        return
    with pytest.raises(RuntimeError, match="^failed to parse config JSON: " + reason):
        velm.run_simulation(cfg)


# Accuracy against closed forms ------------------------------------------

CASES = {case.name: case for case in reference_cases()}


def run_case(name: str, spacing_deg: float, paraxial: bool):
    case = CASES[name]
    res = velm.run_simulation(case.config(spacing_deg, paraxial))["pressure_field"]
    p = np.asarray(res["pressure_re"]) + 1j * np.asarray(res["pressure_im"])
    return case, p, np.asarray(res["delay_s"])


@pytest.mark.parametrize("spacing_deg, median_db", [(0.5, 0.05), (1.0, 0.1), (2.0, 0.25)])
def test_free_field_level_and_delay_with_coarse_fans(spacing_deg, median_db):
    case, p, delay = run_case("free field", spacing_deg, True)
    errors = case.errors_db(p, case.reference())
    assert np.median(errors) < median_db
    # The axis time alone is several dB off at these fans.
    _, p_axis, _ = run_case("free field", spacing_deg, False)
    assert np.median(case.errors_db(p_axis, case.reference())) > 1.5 * median_db
    # Delays: the curved front's time is within 1e-4 of r / c, never earlier.
    r = np.abs(1.0 / case.reference())
    assert np.all(np.abs(delay - r / C_M_S) <= 1e-4 * r / C_M_S)


def test_lloyds_mirror_with_a_one_degree_fan():
    # Beams at 5 km are wider than the source depth: the surface images of
    # every beam, reflected or not, complete the image source's sum. Away
    # from nulls (exact level within 10.5 dB of the direct path's alone) the
    # worst receiver stays within 0.15 dB; the horizontal ray's image
    # counted twice where a receiver's foot point was a shared sample read
    # 0.65 dB high there.
    case, p, delay = run_case("Lloyd's mirror", 1.0, True)
    errors = case.errors_db(p, case.reference())
    assert np.median(errors) < 0.05
    assert np.max(errors) < 0.15
    _, p_axis, _ = run_case("Lloyd's mirror", 1.0, False)
    assert np.median(case.errors_db(p_axis, case.reference())) > 0.5
    # The earliest arrival is the direct path, never earlier.
    ranges, depths = np.meshgrid(np.arange(500.0, 5001.0, 50.0), [10.0, 30.0, 50.0, 70.0, 90.0],
                                 indexing="ij")
    direct = np.hypot(ranges, depths - 50.0).ravel() / C_M_S
    assert np.all(np.abs(delay - direct) <= 1e-4 * direct)


def test_rigid_seabed_mirror_with_a_one_degree_fan():
    # Lloyd's mirror upside down: a source 50 m above a rigid seabed far
    # below the surface, receivers 10-90 m above the seabed to 5 km. Exact
    # field e^{ikR1}/R1 + e^{ikR2}/R2 with the image source below the seabed.
    depth, height = 5050.0, 50.0
    cfg = CASES["Lloyd's mirror"].config(1.0, True)
    cfg["bathymetry"]["z_bty_m"] = [depth] * len(cfg["bathymetry"]["z_bty_m"])
    cfg["bathymetry"]["bottom_model"] = {"model": "rigid"}
    cfg["source"]["position"][2] = depth - height
    heights = np.array([90.0, 70.0, 50.0, 30.0, 10.0])
    cfg["receivers"]["z_rcvr_m"] = list(depth - heights)
    field = velm.run_simulation(cfg)["pressure_field"]
    p = np.asarray(field["pressure_re"]) + 1j * np.asarray(field["pressure_im"])
    r, h = (a.ravel() for a in np.meshgrid(cfg["receivers"]["y_rcvr_m"], heights, indexing="ij"))
    r1, r2 = np.hypot(r, h - height), np.hypot(r, h + height)
    k = 2.0 * np.pi * cfg["source"]["freq_hz"][0] / C_M_S
    exact = np.exp(1j * k * r1) / r1 + np.exp(1j * k * r2) / r2
    away_from_nulls = np.abs(exact) > 0.3 / r1
    errors = np.abs(20.0 * np.log10(np.abs(p) / np.abs(exact)))[away_from_nulls]
    assert np.median(errors) < 0.05
    assert np.max(errors) < 0.15
