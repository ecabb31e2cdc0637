"""Launch-fan guidance: proposals that meet their stated accuracy on the
reference cases, the limits they cover, and the coarse-fan notes of the
command line."""

from __future__ import annotations

import json
import math
import sys
import types
from pathlib import Path

import numpy as np
import pytest

import velm

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python"))  # test the source tree, not an installed copy

import velmtools as vt  # noqa: E402
from velmtools.__main__ import main  # noqa: E402
from velmtools.reference_cases import reference_cases  # noqa: E402

CASES = {case.name: case for case in reference_cases()}


def pressure(cfg):
    field = velm.run_simulation(cfg)["pressure_field"]
    return np.asarray(field["pressure_re"]) + 1j * np.asarray(field["pressure_im"])


@pytest.mark.parametrize("name", list(CASES))
def test_proposed_fan_meets_its_accuracy(name):
    # The shelf has no closed form: its reference is the paraxial run at a
    # 0.25 degree fan (0.03 dB from the finest run of the study).
    accuracy = 0.5
    case = CASES[name]
    proposal = vt.propose_fan(case.config(1.0, True), accuracy_db=accuracy)
    reference = case.reference()
    if reference is None:
        reference = pressure(case.config(0.25, True))
    errors = case.errors_db(pressure(vt.apply_fan(case.config(1.0, True), proposal)), reference)
    assert np.median(errors) <= accuracy
    assert vt.check_fan(vt.apply_fan(case.config(1.0, True), proposal), accuracy) == []


def test_spacing_follows_the_phase_spread_and_the_option():
    # X = k r dtheta^2 / 2 is held at the table's limit: four times the
    # frequency times the range halves the spacing.
    base = vt.fan_spacing_deg(100.0, 5000.0, 0.5)
    assert math.isclose(vt.fan_spacing_deg(400.0, 5000.0, 0.5), base / 2, rel_tol=1e-12)
    assert math.isclose(vt.fan_spacing_deg(200.0, 10000.0, 0.5), base / 2, rel_tol=1e-12)
    k = 2 * math.pi * 100.0 / 1500.0
    assert math.isclose(k * 5000.0 * math.radians(base) ** 2 / 2, 0.32, rel_tol=1e-9)
    # Without the paraxial time the same accuracy needs a far finer fan.
    assert vt.fan_spacing_deg(100.0, 5000.0, 0.5, paraxial_time=False) < base / 3
    assert vt.fan_spacing_deg(1.0, 10.0, 0.5) == vt.fan_guidance.MAX_SPACING_DEG
    with pytest.raises(ValueError, match="finest studied accuracy"):
        vt.fan_spacing_deg(100.0, 5000.0, 0.01)


def test_limits_cover_the_receivers_and_the_guided_paths():
    shelf = CASES["shelf"].config(1.0, True)
    proposal = vt.propose_fan(shelf, accuracy_db=0.5)
    d = proposal.spacing_deg
    # Fluid seabed of 1700 m/s under 1500 m/s water: critical grazing angle
    # 28.07 degrees, plus 5 degrees, plus five spacings, in both directions.
    critical = math.degrees(math.acos(1500.0 / 1700.0))
    assert min(proposal.launch_elev_deg) <= -(critical + 5.0 + 5 * d) + 1e-9
    assert max(proposal.launch_elev_deg) >= critical + 5.0 + 5 * d - 1e-9
    assert max(proposal.launch_elev_deg) < critical + 5.0 + 7 * d
    # A receiver plane along +y: five spacings of azimuth on both sides.
    assert proposal.launch_azim_deg == pytest.approx([d * i for i in range(-5, 6)])
    assert np.allclose(np.diff(proposal.launch_elev_deg), d)
    # Receivers all round the source: the whole circle, evenly spaced.
    ring = dict(shelf, receivers=vt.polar_receivers([1000.0], np.arange(0.0, 360.0, 10.0),
                                                     [30.0]))
    azimuths = vt.propose_fan(ring, accuracy_db=0.5).launch_azim_deg
    assert azimuths[0] == -180.0 and len(azimuths) * np.diff(azimuths)[0] == pytest.approx(360)
    assert proposal.paraxial_time and vt.apply_fan(shelf, proposal)["beam"]["paraxial_time"]


@pytest.mark.parametrize("change, expected", [
    (None, []),
    ({"launch_elev_deg": list(np.arange(-40.0, 40.1, 4.0))}, ["launch_elev_deg: spacing 4 deg"]),
    ({"launch_azim_deg": [0.0]}, ["launch_azim_deg: the fan reaches only 0 spacings"]),
], ids=["fine", "coarse-elevation", "one-azimuth"])
def test_check_fan_names_the_coarse_list(change, expected):
    cfg = CASES["shelf"].config(1.0, True)
    cfg = vt.apply_fan(cfg, vt.propose_fan(cfg, accuracy_db=1.0))
    if change:
        cfg["source"].update(change)
    messages = vt.check_fan(cfg)
    assert len(messages) == len(expected)
    for message, start in zip(messages, expected):
        assert message.startswith("source." + start)


@pytest.mark.parametrize("name", ["Lloyd's mirror", "shelf"])
def test_vertical_plane_proposal_meets_its_accuracy(name):
    # One azimuth along the receivers' plane (+y), the 3-D elevation fan,
    # against the closed form or the 3-D paraxial run at 0.25 degrees.
    case = CASES[name]
    cfg = dict(case.config(1.0, True))
    cfg["beam"] = dict(cfg["beam"], geometry="2d")
    proposal = vt.propose_fan(cfg, accuracy_db=0.5)
    assert proposal.launch_azim_deg == [0.0]
    assert proposal.launch_elev_deg == vt.propose_fan(case.config(1.0, True), 0.5).launch_elev_deg
    reference = case.reference()
    if reference is None:
        reference = pressure(case.config(0.25, True))
    planar = vt.apply_fan(cfg, proposal)
    assert np.median(case.errors_db(pressure(planar), reference)) <= 0.5
    assert vt.check_fan(planar, 0.5) == []
    # Receivers beside the plane get no field, and the check says so.
    planar["receivers"] = dict(planar["receivers"], x_rcvr_m=[0.0, 50.0])
    messages = vt.check_fan(planar, 0.5)
    assert len(messages) == 1 and messages[0].startswith("receivers: ")
    assert "of bearing 0 deg" in messages[0]
    # N x 2-D: a ring of receivers on 36 bearings gets one slice each.
    bearings = np.arange(0.0, 360.0, 10.0)
    ring = dict(planar, receivers=vt.polar_receivers([1000.0, 2000.0], bearings, [30.0]))
    slices = vt.propose_fan(ring, accuracy_db=0.5).launch_azim_deg
    assert slices == pytest.approx(np.sort((bearings + 180.0) % 360.0 - 180.0), abs=1e-9)
    assert vt.check_fan(vt.apply_fan(ring, vt.propose_fan(ring, 0.5)), 0.5) == []


@pytest.fixture
def captured_run(monkeypatch):
    """A stand-in velm module that records the configuration it is given."""
    seen = []

    def run_simulation(cfg):
        seen.append(cfg)
        rc = cfg["receivers"]
        x, y, z = (rc[k] for k in ("x_rcvr_m", "y_rcvr_m", "z_rcvr_m"))
        n = len(x) * len(y) * len(z)
        return {"pressure_field": {"x_m": x, "y_m": y, "z_m": z, "frequency_hz": [100.0],
                                   "shape": (1, len(x), len(y), len(z)),
                                   "pressure_re": [1e-3] * n, "pressure_im": [0.0] * n,
                                   "delay_s": [1.0] * n, "amplitude": [1e-3] * n}}

    monkeypatch.setitem(sys.modules, "velm", types.SimpleNamespace(run_simulation=run_simulation))
    return seen


def test_cli_auto_fan_launches_the_proposal(captured_run, tmp_path, capsys):
    cfg = CASES["shelf"].config(4.0, False)
    path = tmp_path / "shelf.json"
    path.write_text(json.dumps(cfg))
    assert main(["run", str(path)]) == 0
    err = capsys.readouterr().err
    assert "velmtools: warning: source.launch_elev_deg: spacing 4 deg is coarser" in err
    assert main(["run", str(path), "--auto-fan", "0.5"]) == 0
    err = capsys.readouterr().err
    proposal = vt.propose_fan(cfg, accuracy_db=0.5, paraxial_time=True)
    sent = captured_run[-1]
    assert sent["source"]["launch_elev_deg"] == proposal.launch_elev_deg
    assert sent["source"]["launch_azim_deg"] == proposal.launch_azim_deg
    assert sent["beam"]["paraxial_time"] is True
    assert f"--auto-fan: {len(proposal.launch_elev_deg)} elevations x 11 azimuths" in err
    assert "coarser" not in err
    # --geometry 2d with --auto-fan: the vertical plane of the receivers.
    assert main(["run", str(path), "--auto-fan", "0.5", "--geometry", "2d"]) == 0
    err = capsys.readouterr().err
    sent = captured_run[-1]
    assert sent["beam"]["geometry"] == "2d" and sent["source"]["launch_azim_deg"] == [0.0]
    assert "elevations x 1 azimuths" in err and "warning" not in err
