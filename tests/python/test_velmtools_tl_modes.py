"""velmtools support for the transmission-loss modes, absorption and beam patterns."""

import numpy as np
import pytest

import velm
import velmtools as vt


def test_config_helpers_write_the_optional_records():
    ssp = vt.ssp_block([0.0, 100.0], [1500.0, 1500.0],
                       absorption=vt.francois_garrison_absorption(4, 35, 8, 1000))
    assert ssp["absorption"] == {"model": "francois_garrison", "temperature_c": 4.0,
                                 "salinity_ppt": 35.0, "ph": 8.0, "depth_m": 1000.0}
    assert "absorption" not in vt.ssp_block([0.0, 100.0], [1500.0, 1500.0])
    pattern = vt.beam_pattern([-90, 0, 90], [-np.inf, 0.0, -3.0])
    assert pattern == {"elevation_deg": [-90.0, 0.0, 90.0], "level_db": [None, 0.0, -3.0]}
    with_azimuth = vt.beam_pattern([0, 10], [[0, -1], [-2, -3]], azimuth_deg=[-5, 5])
    assert with_azimuth["level_db"] == [0.0, -1.0, -2.0, -3.0]
    assert with_azimuth["azimuth_deg"] == [-5.0, 5.0]
    source = vt.source_block((0, 0, 10), [100], [0.0], beam_pattern=pattern)
    assert source["beam_pattern"] == pattern
    assert vt.beam_block(10.0, 1000.0, tl_mode="semicoherent")["tl_mode"] == "semicoherent"
    assert "tl_mode" not in vt.beam_block(10.0, 1000.0)
    assert vt.thorp_absorption() == {"model": "thorp"}


@pytest.mark.parametrize("levels, azimuths", [([0.0, 1.0], [0.0]), ([0.0, np.nan], None),
                                               ([0.0, np.inf], None)],
                         ids=["shape", "nan", "plus-inf"])
def test_beam_pattern_rejects_bad_tables(levels, azimuths):
    with pytest.raises(ValueError, match="beam_pattern: "):
        vt.beam_pattern([0.0, 10.0], levels, azimuth_deg=azimuths)


def test_transmission_loss_of_every_mode(tiny_config, tmp_path):
    tiny_config["source"]["launch_elev_deg"] = list(np.arange(-10.0, 10.01, 1.0))
    tiny_config["source"]["launch_azim_deg"] = list(np.arange(-10.0, 10.01, 1.0))
    coherent = vt.FieldResult.from_dict(velm.run_simulation(tiny_config))
    assert coherent.intensity is None
    tiny_config["beam"]["tl_mode"] = "incoherent"
    result = vt.FieldResult.from_dict(velm.run_simulation(tiny_config))
    assert result.intensity.shape == result.pressure.shape
    np.testing.assert_array_equal(result.transmission_loss(mode="coherent"),
                                  coherent.transmission_loss())
    np.testing.assert_allclose(result.transmission_loss(),
                               -10 * np.log10(result.intensity), rtol=1e-12)
    with pytest.raises(ValueError, match="incoherent TL needs"):
        coherent.transmission_loss(mode="incoherent")
    assert vt.intensity_loss_db([0.0])[0] == vt.TL_MAX_DB
    path = tmp_path / "field.npz"
    result.save(path)
    np.testing.assert_array_equal(vt.FieldResult.load(path).intensity,
                                  result.intensity.astype(np.float32))
