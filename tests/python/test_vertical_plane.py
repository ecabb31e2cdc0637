"""The vertical-plane mode (beam.geometry "2d") against closed forms and
against the 3-D fan of the same axially symmetric scene.

One azimuth is launched and each beam is integrated over the azimuths
around it (docs/vertical-plane.md), so the point-source field must come out
without the fan of azimuths that the 3-D mode needs.
"""

import copy

import numpy as np
import pytest

import velm
from test_physics import C, isovelocity, pressure
from test_refraction import refracting_shelf


def in_plane(cfg, paraxial):
    cfg = copy.deepcopy(cfg)
    cfg["source"]["launch_azim_deg"] = [0.0]  # the receivers lie along +y
    cfg["beam"]["geometry"] = "2d"
    cfg["beam"]["paraxial_time"] = paraxial
    return cfg


def free_field():
    ranges = np.linspace(207.0, 4007.0, 40)
    return isovelocity(2e4, 5000.0, 50.0, (-20, 20.01), ranges, 5000.0), ranges


@pytest.mark.parametrize("paraxial", [False, True], ids=["axis_time", "paraxial_time"])
def test_free_field_is_a_point_source(paraxial):
    # 1/r and e^{ikr}: the azimuthal integral restores the spreading across
    # the plane that a single 3-D azimuth lacks (it reads about 8 dB low).
    cfg, ranges = free_field()
    p, delay = pressure(in_plane(cfg, paraxial))
    p, delay = p.ravel(), delay.ravel()
    assert np.abs(20 * np.log10(np.abs(p) * ranges)).max() < 0.05
    assert np.abs(np.angle(p * np.exp(-1j * 2 * np.pi * 50.0 * ranges / C))).max() < 0.02
    assert np.all(np.abs(delay - ranges / C) <= 5e-4 * ranges / C)


@pytest.mark.parametrize("paraxial", [False, True], ids=["axis_time", "paraxial_time"])
def test_lloyds_mirror(paraxial):
    zs, zr, freq = 50.0, 30.0, 500.0
    k = 2 * np.pi * freq / C
    ranges = np.linspace(150.0, 2500.0, 400)
    p, _ = pressure(in_plane(isovelocity(4e4, zs, freq, (-40, 20.01), ranges, zr), paraxial))
    p = p.ravel()
    r1, r2 = np.hypot(ranges, zr - zs), np.hypot(ranges, zr + zs)
    reference = np.exp(1j * k * r1) / r1 - np.exp(1j * k * r2) / r2
    away = np.abs(reference) > 0.3 / r1
    assert np.abs(20 * np.log10(np.abs(p[away] / reference[away]))).max() < 0.1
    assert np.abs(np.angle(p[away] / reference[away])).max() < 0.1


def test_incoherent_free_field_is_inverse_square():
    # The squared beams overlap in elevation only: weight 2 sqrt(pi), not 4 pi.
    cfg, ranges = free_field()
    cfg = in_plane(cfg, True)
    cfg["beam"]["tl_mode"] = "incoherent"
    intensity = np.array(velm.run_simulation(cfg)["pressure_field"]["intensity"])
    assert np.abs(10 * np.log10(intensity * ranges**2)).max() < 0.1


def test_refracting_shelf_matches_the_3d_fan():
    # The 3-D run with seven azimuths is converged in azimuth here (its
    # normal-mode score is test_refraction's); the plane must read the same
    # field, ray for ray, and so score the same against the modes.
    shelf = refracting_shelf()
    strides = dict(range_stride=4, depth_stride=2)
    tl = {g: shelf.transmission_loss(velm.run_simulation(
        shelf.config(0.1, False, azimuths=7, geometry=g, **strides))) for g in ("3d", "2d")}
    scored = np.load(shelf.REFERENCE)["scored"][::2, ::4]
    assert np.median(np.abs(tl["2d"] - tl["3d"])[scored]) < 0.2
    median, p90 = shelf.score(tl["2d"], 4, 2)
    assert median < 2.4 and p90 < 7.3, (median, p90)


def test_slices_on_several_bearings_each_give_the_point_source():
    # N x 2-D: receivers on three bearings 2.2 to 3.2 degrees apart, one
    # slice each; a receiver takes only its own slice's beams, so the field
    # is still e^{ikr} / r, with no azimuth fan around any bearing.
    from velmtools.reference_cases import reference_cases
    case = next(c for c in reference_cases() if c.name == "free field")
    cfg = case.config(0.25, True)
    cfg["source"]["launch_azim_deg"] = [-2.3, 0.9, 3.1]
    cfg["beam"]["geometry"] = "2d"
    errors = case.errors_db(pressure(cfg)[0].ravel(), case.reference())
    assert errors.size == 225 and errors.max() < 0.05


@pytest.mark.parametrize("azimuths, gap", [([0.0, 0.01], "0.01"), ([359.995, 0.0], "0.00500")],
                         ids=["close", "across-north"])
def test_slices_closer_than_the_plane_tolerance_are_rejected(tiny_config, azimuths, gap):
    cfg = copy.deepcopy(tiny_config)
    cfg["beam"]["geometry"] = "2d"
    cfg["source"]["launch_azim_deg"] = azimuths
    with pytest.raises(RuntimeError, match=r'beam: geometry "2d" needs launch azimuths at least '
                                           rf'0\.0114\d* deg apart .*, got two {gap}\d* deg apart'):
        velm.run_simulation(cfg)


def test_fan_blocks_merge_to_the_whole_run_with_every_output(tiny_config):
    # The blocks split the elevations of the one azimuth; arrivals, the
    # incoherent intensity and absorption ride along as in 3-D.
    from test_fan_block import assert_equals_whole_run, merged_blocks
    cfg = copy.deepcopy(tiny_config)
    cfg["source"].update(launch_elev_deg=[-40.0 + 2.0 * i for i in range(41)],
                         launch_azim_deg=[0.0], freq_hz=[100.0, 300.0])
    cfg["receivers"].update(x_rcvr_m=[0.0], y_rcvr_m=[60.0, 130.0, 250.0],
                            z_rcvr_m=[20.0, 50.0, 90.0])
    cfg["ssp"]["absorption"] = {"model": "thorp"}
    cfg["beam"].update(geometry="2d", max_arrivals=5, tl_mode="incoherent", paraxial_time=True)
    whole = velm.run_simulation(cfg)
    field = whole["pressure_field"]
    assert np.isfinite(field["delay_s"]).mean() > 0.5 and np.min(field["intensity"]) > 0
    assert len(whole["arrivals"]["delay_s"]) >= 9
    assert_equals_whole_run(merged_blocks(cfg, 3), whole)
