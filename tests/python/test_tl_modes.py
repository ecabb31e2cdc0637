"""Transmission-loss modes, volume absorption and the source beam pattern
in whole runs, against closed forms in isovelocity water (see test_physics)."""

import copy

import numpy as np
import pytest

import velm
from test_physics import C, isovelocity, pressure


def run(cfg):
    field = velm.run_simulation(cfg)["pressure_field"]
    p = np.array(field["pressure_re"]) + 1j * np.array(field["pressure_im"])
    intensity = np.array(field["intensity"]) if "intensity" in field else None
    return p, intensity, field


def lloyd(freq=500.0):
    zs, zr = 50.0, 30.0
    ranges = np.linspace(150.0, 2500.0, 200)
    return isovelocity(4e4, zs, freq, (-40, 20.01), ranges, zr), zs, zr, ranges


def test_incoherent_free_field_is_inverse_square_and_leaves_the_pressure_alone():
    ranges = np.linspace(207.0, 4007.0, 40)
    cfg = isovelocity(2e4, 5000.0, 50.0, (-20, 20.01), ranges, 5000.0)
    p_coherent, none, field = run(cfg)
    assert none is None and "intensity" not in field
    cfg["beam"]["tl_mode"] = "incoherent"
    p, intensity, field = run(cfg)
    assert list(field)[-1] == "intensity" and len(intensity) == len(ranges)
    np.testing.assert_array_equal(p, p_coherent)
    error_db = 10 * np.log10(intensity * ranges**2)
    assert np.abs(error_db).max() < 0.25


def test_incoherent_lloyds_mirror_sums_the_image_intensities():
    cfg, zs, zr, ranges = lloyd()
    cfg["beam"]["tl_mode"] = "incoherent"
    _, intensity, _ = run(cfg)
    r1, r2 = np.hypot(ranges, zr - zs), np.hypot(ranges, zr + zs)
    error_db = 10 * np.log10(intensity / (1 / r1**2 + 1 / r2**2))
    assert np.abs(error_db).max() < 0.3


def test_semicoherent_weights_each_path_by_the_surface_image_pattern():
    # Shallow source, receivers below it: the direct path leaves downward at
    # theta1, the surface-reflected one upward at theta2; each carries
    # 2 sin^2(k zs sin theta) of its intensity.
    zs, zr, freq = 10.0, 200.0, 100.0
    k = 2 * np.pi * freq / C
    ranges = np.linspace(100.0, 1500.0, 120)
    cfg = isovelocity(4e4, zs, freq, (-80, 80.01), ranges, zr)
    cfg["beam"]["tl_mode"] = "semicoherent"
    _, intensity, _ = run(cfg)
    r1, r2 = np.hypot(ranges, zr - zs), np.hypot(ranges, zr + zs)
    theta1, theta2 = np.arctan2(zr - zs, ranges), -np.arctan2(zr + zs, ranges)
    reference = (2 * np.sin(k * zs * np.sin(theta1)) ** 2 / r1**2
                 + 2 * np.sin(k * zs * np.sin(theta2)) ** 2 / r2**2)
    error_db = 10 * np.log10(intensity / reference)
    assert np.abs(error_db).max() < 0.5


@pytest.mark.parametrize(
    "absorption, db_per_km",
    [
        ({"model": "thorp"}, [0.0693290, 1.189830]),
        ({"model": "francois_garrison", "temperature_c": 4, "salinity_ppt": 35, "ph": 8,
          "depth_m": 1000}, [0.0610290, 1.00529]),
        (["francois_garrison", 4, 35, 8, 1000], [0.0610290, 1.00529]),
    ],
    ids=["thorp", "francois-garrison", "francois-garrison-positional"],
)
def test_absorption_decays_pressure_and_intensity_along_the_path(absorption, db_per_km):
    ranges = np.linspace(207.0, 4007.0, 40)
    cfg = isovelocity(2e4, 5000.0, 50.0, (-20, 20.01), ranges, 5000.0)
    cfg["source"]["freq_hz"] = [1000.0, 10000.0]
    cfg["beam"]["tl_mode"] = "incoherent"
    p0, i0, _ = run(cfg)
    cfg["ssp"]["absorption"] = absorption
    p, intensity, _ = run(cfg)
    expected = np.outer(db_per_km, ranges / 1000.0).ravel()
    np.testing.assert_allclose(-20 * np.log10(np.abs(p / p0)), expected, rtol=1e-3, atol=1e-4)
    np.testing.assert_allclose(-10 * np.log10(intensity / i0), expected, rtol=1e-3, atol=1e-4)
    # The phase is untouched: absorption scales each contribution by a real factor.
    assert np.abs(np.angle(p / p0)).max() < 2e-3


def test_beam_pattern_silent_half_space_removes_the_surface_image():
    # Upward launches silent: below the source only the direct path is left,
    # |p| = 1 / R1 with no interference; the earliest arrival is unchanged.
    cfg, zs, zr, ranges = lloyd()
    cfg["receivers"]["z_rcvr_m"] = [90.0]
    ranges = np.linspace(150.0, 700.0, 60)  # direct paths leave at 3.3 to 15 degrees
    cfg["receivers"]["y_rcvr_m"] = list(ranges)
    reference = velm.run_simulation(cfg)["pressure_field"]
    cfg["source"]["beam_pattern"] = {"elevation_deg": [-90.0, -0.1, 0.0, 90.0],
                                     "level_db": [None, None, 0.0, 0.0]}
    p, _, field = run(cfg)
    r1 = np.hypot(ranges, 90.0 - zs)
    assert np.abs(20 * np.log10(np.abs(p) * r1)).max() < 0.3
    assert field["delay_s"] == reference["delay_s"]
    assert field["amplitude"] == reference["amplitude"]


def test_beam_pattern_level_scales_every_output():
    cfg, *_ = lloyd()
    cfg["beam"]["tl_mode"] = "incoherent"
    p0, i0, f0 = run(copy.deepcopy(cfg))
    cfg["source"]["beam_pattern"] = [[-90.0, 90.0], [-6.0, -6.0]]  # positional form
    p, intensity, field = run(cfg)
    gain = 10 ** (-6.0 / 20.0)
    np.testing.assert_allclose(np.abs(p), gain * np.abs(p0), rtol=1e-5)
    np.testing.assert_allclose(intensity, gain**2 * i0, rtol=1e-5)
    np.testing.assert_allclose(field["amplitude"], gain * np.array(f0["amplitude"]), rtol=1e-5)


def test_fan_blocks_carry_the_intensity_and_the_options(tiny_config):
    from test_fan_block import assert_equals_whole_run, fan_config, merged_blocks

    cfg = fan_config(tiny_config)
    cfg["beam"]["tl_mode"] = "semicoherent"
    cfg["ssp"]["absorption"] = {"model": "thorp"}
    cfg["source"]["beam_pattern"] = {"elevation_deg": [-12.0, 12.0], "level_db": [-6.0, 0.0]}
    whole = velm.run_simulation(cfg)
    merged = merged_blocks(cfg, 3)
    assert_equals_whole_run(merged, whole)
    expected = np.array(whole["pressure_field"]["intensity"])
    assert expected.max() > 0
    np.testing.assert_allclose(merged["pressure_field"]["intensity"], expected,
                               rtol=0, atol=1e-5 * expected.max())
