"""Scenes and results in the established toolchain's files: a 2-D shelf
scene read from .env/.bty, run, written as .shd and .arr and read back."""

from __future__ import annotations

import math
import warnings

import numpy as np
import pytest

import velmtools as vt
from velmtools.io import FormatError, read_env
from velmtools.io.arr import arrivals_file, read_arr, write_arr
from velmtools.io.shd import read_shd, shade_field, write_shd

ENV = """'velm test: shelf over sand'
100.0
1
'CVW'
0 0.0 100.0
0.0 1500.0 /
50.0 1490.0 /
100.0 1495.0 /
'A*' 0.0
100.0 1700.0 0.0 1.5 0.5 /
1
50.0 /
2
30.0 60.0 /
40
0.05 2.0 /
'CB'
41
-20.0 20.0 /
10.0 120.0 2.5
"""
BTY = """'L'
3
0.0 100.0
1.0 110.0
3.0 130.0
"""


def write_scene(tmp_path, env=ENV, **companions):
    path = tmp_path / "shelf.env"
    path.write_text(env)
    for extension, text in {"bty": BTY, **companions}.items():
        (tmp_path / f"shelf.{extension}").write_text(text)
    return path


def read_quietly(path, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vt.VelmtoolsWarning)
        return read_env(path, **kwargs)


def test_2d_scene_becomes_the_plane_x_0(tmp_path):
    with pytest.warns(vt.VelmtoolsWarning, match=r"shelf\.env, line 19: a 2-D scene"):
        scene = read_env(write_scene(tmp_path))
    cfg = scene.config
    assert scene.title == "velm test: shelf over sand" and scene.dimension == 2
    assert cfg["ssp"]["z_ssp_m"] == [0.0, 50.0, 100.0]
    assert cfg["ssp"]["c_m_s"] == [1500.0, 1490.0, 1495.0] * 4
    # The .bty section along range (+y), the same at both x nodes.
    assert cfg["bathymetry"]["y_bty_m"] == [0.0, 1000.0, 3000.0]
    assert cfg["bathymetry"]["z_bty_m"] == [100.0, 110.0, 130.0] * 2
    assert cfg["bathymetry"]["bottom_model"] == vt.fluid_bottom(1700.0, 1.5, 0.5)
    src = cfg["source"]
    assert src["position"] == [0.0, 0.0, 50.0] and src["freq_hz"] == [100.0]
    assert src["launch_elev_deg"] == pytest.approx(np.linspace(-20, 20, 41))
    assert src["launch_azim_deg"] == pytest.approx(np.arange(-5.0, 5.1, 1.0))
    rcv = cfg["receivers"]
    assert rcv["x_rcvr_m"] == [0.0] and rcv["z_rcvr_m"] == [30.0, 60.0]
    assert rcv["y_rcvr_m"] == pytest.approx(np.linspace(50.0, 2000.0, 40))
    assert cfg["beam"]["step_m"] == 10.0 and cfg["beam"]["max_range_m"] == 2500.0


def test_env_to_shd_round_trip_is_bit_for_bit(tmp_path):
    scene = read_quietly(write_scene(tmp_path))
    result = vt.run(scene.config, check=False)
    shd = tmp_path / "shelf.shd"
    write_shd(shd, shade_field(result, scene.config["source"]["position"], scene.title))
    back = read_shd(shd)
    assert back.title == scene.title and back.plot_type == "rectilin"
    np.testing.assert_array_equal(back.rr_m, result.y_m)
    np.testing.assert_array_equal(back.rz_m, result.z_m)
    np.testing.assert_array_equal(back.freq_hz, [100.0])
    # The file holds the conjugate pressure (its e^{+iωt} convention):
    # conjugating back gives velm's numbers bit for bit, and so the same TL.
    p = np.conj(back.pressure[:, 0, 0].astype(np.complex128)).transpose(0, 2, 1)
    direct = result.pressure[:, 0]
    np.testing.assert_array_equal(p, direct)
    np.testing.assert_array_equal(vt.transmission_loss_db(p), vt.transmission_loss_db(direct))
    assert np.isfinite(vt.transmission_loss_db(direct)).all() and np.abs(direct).max() > 0


def test_arrivals_round_trip_and_sum_to_the_file_pressure(tmp_path):
    path = write_scene(tmp_path, ENV.replace("'CB'", "'AB'"))
    scene = read_quietly(path)
    assert scene.config["beam"]["max_arrivals"] > 0
    result = vt.run(scene.config, check=False)
    contents = arrivals_file(result, scene.config["source"]["position"])
    write_arr(tmp_path / "shelf.arr", contents)
    back = read_arr(tmp_path / "shelf.arr")
    np.testing.assert_array_equal(back.count, contents.count)
    for key, column in contents.columns.items():
        np.testing.assert_array_equal(back.columns[key], column, err_msg=key)
    # The arrivals of each receiver add up, in the file's convention
    # p = Σ A e^{iφ} e^{−iωτ}, to the conjugate of velm's pressure.
    c, omega = back.columns, 2 * math.pi * back.freq_hz
    terms = c["amplitude"] * np.exp(1j * np.radians(c["phase_deg"]) - 1j * omega * c["delay_s"])
    receiver = np.repeat(np.arange(back.count.size), back.count.ravel())
    total = np.zeros(back.count.size, complex)
    np.add.at(total, receiver, terms)
    expected = np.conj(result.pressure[0, 0]).T.ravel()  # depth outer, range inner
    np.testing.assert_allclose(total, expected, rtol=2e-4, atol=1e-7)


@pytest.mark.parametrize("unit, value", [
    ("W", 0.5),
    ("M", 0.5 / 17.0),                          # dB/m, wavelength 1700/100 = 17 m
    ("N", 0.5 / 17.0 / (20 / math.log(10))),    # nepers/m
    ("F", 0.5 / 17.0 / 0.1),                    # dB/(m kHz) at 0.1 kHz
    ("Q", 20 / math.log(10) * math.pi / 0.5),   # quality factor: π/Q nepers a wavelength
    ("L", 0.5 / (20 / math.log(10) * math.pi)),  # loss tangent 1/Q
], ids=["dB per wavelength", "dB/m", "Np/m", "dB/(m kHz)", "Q", "loss tangent"])
def test_attenuation_units_convert_to_db_per_wavelength(tmp_path, unit, value):
    env = ENV.replace("'CVW'", f"'CV{unit}'").replace("1.5 0.5 /", f"1.5 {value!r} /")
    model = read_quietly(write_scene(tmp_path, env)).config["bathymetry"]["bottom_model"]
    assert model["compressional_attenuation_db_per_wavelength"] == pytest.approx(0.5, rel=1e-12)


def test_range_dependent_sound_speed_file(tmp_path):
    ssp = "2\n0.0 2.0\n1500 1510\n1490 1500\n1495 1505\n"
    cfg = read_quietly(write_scene(tmp_path, ENV.replace("'CVW'", "'QVW'"), ssp=ssp)).config
    assert cfg["ssp"]["y_ssp_m"] == [0.0, 2000.0]
    c = np.reshape(cfg["ssp"]["c_m_s"], (2, 2, 3))
    np.testing.assert_array_equal(c[1], [[1500, 1490, 1495], [1510, 1500, 1505]])


@pytest.mark.parametrize("edit, companions, match", [
    (("'CVW'", "'CAW'"), {}, r"shelf\.env, line 4: top option 2 'A'"),
    (("'CVW'", "'AVW'"), {}, r"shelf\.env, line 4: top option 1 'A'.*analytic"),
    (("'A*' 0.0", "'F*' 0.0"), {}, r"shelf\.env, line 9: bottom option 1 'F'.*\.brc"),
    (("'CVW'", "'CVW *'"), {"ati": "'L'\n2\n0.0 0.0\n5.0 2.0\n"},
     r"shelf\.ati, line 4: altimetry depth 2 m"),
    (("50.0 1490.0 /", "50.0 14x0 /"), {}, r"shelf\.env, line 7: .*'14x0' is not a number"),
    (("10.0 120.0 2.5\n", ""), {}, r"shelf\.env, line 19: the file ends before STEP"),
    (("'A*' 0.0", "'A~' 0.0"), {"bty": "'LL'\n1\n0.0 100.0 1700 0 1.5 0.5\n"},
     r"shelf\.bty, line 1: .*long format"),
    (("0.05 2.0 /", "2.0 0.05 /"), {}, r"shelf\.env, line 16: R: .*strictly increasing"),
], ids=["top half-space", "analytic ssp", "reflection table", "rough surface", "not a number",
        "truncated", "per-point bottom", "ranges out of order"])
def test_unsupported_or_broken_input_names_file_line_and_option(tmp_path, edit, companions,
                                                                 match):
    path = write_scene(tmp_path, ENV.replace(*edit), **companions)
    with pytest.raises(FormatError, match=match):
        read_quietly(path)


def test_familiar_tables_match_the_files_and_velms_field(tmp_path):
    pd = pytest.importorskip("pandas")
    from velmtools.io.frames import arrivals_table, tl_table
    scene = read_quietly(write_scene(tmp_path, ENV.replace("'CB'", "'AB'")))
    source = scene.config["source"]["position"]
    result = vt.run(scene.config, check=False)
    tl = tl_table(result, source)
    assert list(tl.index) == [30.0, 60.0] and tl.columns[0] == pytest.approx(50.0)
    np.testing.assert_array_equal(tl.to_numpy(), result.transmission_loss()[0, 0].T)
    pressure = tl_table(result, source, complex_pressure=True)
    np.testing.assert_array_equal(pressure.to_numpy(), np.conj(result.pressure[0, 0]).T)

    table = arrivals_table(result, source)
    assert {"time_of_arrival", "arrival_amplitude", "angle_of_departure", "angle_of_arrival",
            "surface_bounces", "bottom_bounces", "rx_depth", "rx_range"} <= set(table.columns)
    # A front-end user's coherent sum at one receiver: Σ A e^{−iωτ} = conj(p).
    one = table[(table.rx_depth_ndx == 1) & (table.rx_range_ndx == 20)]
    omega = 2 * math.pi * 100.0
    total = np.sum(one.arrival_amplitude * np.exp(-1j * omega * one.time_of_arrival))
    assert total == pytest.approx(np.conj(result.pressure[0, 0, 20, 1]), rel=2e-4)
    assert (one.arrival_number.to_numpy() == np.arange(len(one))).all()
    # The same rows as velm's own arrival frame, conjugated (through the
    # file's magnitude and phase, to the last bit or two).
    own = vt.arrivals_frame(result)
    own = own[(own.iy == 20) & (own.iz == 1)]
    np.testing.assert_allclose(one.arrival_amplitude.to_numpy(),
                               np.conj(own.arrival_amplitude.to_numpy()), rtol=1e-12)
    np.testing.assert_array_equal(one.time_of_arrival, own.time_of_arrival)
    assert isinstance(table, pd.DataFrame)


HALF_SPACE = "'A*' 0.0\n100.0 1700.0 0.0 1.5 0.5 /"


@pytest.mark.parametrize("edits, companions, check", [
    ([("'CB'", "'IB'")], {}, lambda c: c["beam"]["tl_mode"] == "incoherent"),
    ([("'CB'", "'SB'")], {}, lambda c: c["beam"]["tl_mode"] == "semicoherent"),
    ([("'CB'", "'RB'")], {}, lambda c: c["beam"]["store_ray_paths"]),
    ([("'CB'", "'CB I'"), ("40\n0.05 2.0 /", "2\n0.5 1.0 /")], {},
     lambda c: c["receivers"] == vt.array_receivers([[0, 500, 30], [0, 1000, 60]])),
    ([(HALF_SPACE, "'R*' 0.0")], {},
     lambda c: c["bathymetry"]["bottom_model"] == vt.rigid_bottom()),
    ([(HALF_SPACE, "'V*' 0.0")], {},
     lambda c: c["bathymetry"]["bottom_model"]["density_g_cm3"] == 1e-6),
    ([("0.0 1.5 0.5 /", "400.0 1.5 0.5 0.8 /")], {},
     lambda c: c["bathymetry"]["bottom_model"] == vt.elastic_bottom(1700, 400, 1.5, 0.5, 0.8)),
    ([("'CVW'", "'CVWT'")], {}, lambda c: c["ssp"]["absorption"] == vt.thorp_absorption()),
    ([("'CVW'", "'CVWF'\n10.0 35.0 8.0 50.0")], {},
     lambda c: c["ssp"]["absorption"] == vt.francois_garrison_absorption(10, 35, 8, 50)),
    ([("'CB'", "'CB*'")], {"sbp": "3\n-90 -10\n0 0\n90 -10\n"},
     lambda c: c["source"]["beam_pattern"] == vt.beam_pattern([-90, 0, 90], [-10, 0, -10])),
], ids=["incoherent", "semicoherent", "rays", "irregular receivers", "rigid bottom",
        "vacuum bottom", "elastic bottom", "Thorp", "Francois-Garrison", "beam pattern"])
def test_env_options_map_onto_the_configuration(tmp_path, edits, companions, check):
    env = ENV
    for old, new in edits:
        assert old in env
        env = env.replace(old, new)
    assert check(read_quietly(write_scene(tmp_path, env, **companions)).config)


ENV_3D = """'3-D basin'
50.0
1
'HVW'
0 0.0 200.0
0.0 1500.0 /
200.0 1500.0 /
'R*' 0.0
1
1.0 /
1
2.0 /
1
20.0 /
2
10.0 50.0 /
3
0.5 1.5 /
2
0.0 90.0 /
'CB  3'
11
-10 10 /
5
0 10 /
20.0 3.0 3.0 250.0
"""


def test_3d_scene_keeps_its_grids_and_turns_bearings_into_azimuths(tmp_path):
    path = tmp_path / "basin.env"
    path.write_text(ENV_3D)
    (tmp_path / "basin.ssp").write_text("2\n0.0 4.0\n2\n0.0 4.0\n2\n0.0 200.0\n"
                                        "1500 1500\n1500 1500\n1510 1510\n1510 1510\n")
    (tmp_path / "basin.bty").write_text("'R'\n2\n0.0 4.0\n3\n0.0 2.0 4.0\n"
                                        "150 160\n170 180\n190 200\n")
    scene = read_quietly(path)
    cfg = scene.config
    assert scene.dimension == 3
    assert any("90 - bearing" in note for note in scene.notes)
    assert cfg["source"]["position"] == [1000.0, 2000.0, 20.0]
    assert cfg["source"]["launch_azim_deg"] == [80.0, 82.5, 85.0, 87.5, 90.0]
    assert cfg["ssp"]["x_ssp_m"] == [0.0, 4000.0] and cfg["ssp"]["z_ssp_m"] == [0.0, 200.0]
    assert cfg["ssp"]["c_m_s"] == [1500.0, 1510.0] * 4
    # .bty rows are y, columns x; velm's seabed is x-major.
    assert cfg["bathymetry"]["y_bty_m"] == [0.0, 2000.0, 4000.0]
    assert cfg["bathymetry"]["z_bty_m"] == [150.0, 170.0, 190.0, 160.0, 180.0, 200.0]
    # Bearing 0 (east, +x) and 90 (north, +y) around the source.
    points = np.stack([cfg["receivers"][k] for k in ("x_rcvr_m", "y_rcvr_m", "z_rcvr_m")], 1)
    np.testing.assert_allclose(points[[0, 6]], [[1500.0, 2000.0, 10.0], [1000.0, 2500.0, 10.0]],
                               atol=1e-9)
    assert cfg["beam"]["max_range_m"] == 3000.0


LLOYD_ENV = """'Lloyd mirror'
50.0
1
'CVW'
0 0.0 2000.0
0.0 1500.0 /
2000.0 1500.0 /
'A' 0.0
2000.0 1500.0 0.0 1.0 0.0 /
1
25.0 /
4
20.0 80.0 /
41
0.2 2.0 /
'CB'
241
-60.0 60.0 /
10.0 2500.0 2.5
"""


def test_shd_of_a_lloyds_mirror_scene_holds_the_image_source_field(tmp_path):
    # Isovelocity water over a half-space that matches it (no reflection):
    # the source and its image in the pressure-release surface. In the
    # files' convention (time factor e^{+iωt}) an outgoing wave is e^{−ikR}.
    path = tmp_path / "lloyd.env"
    path.write_text(LLOYD_ENV)
    scene = read_quietly(path)
    result = vt.run(scene.config, check=False)
    write_shd(tmp_path / "lloyd.shd", shade_field(result, scene.config["source"]["position"]))
    back = read_shd(tmp_path / "lloyd.shd")
    k = 2 * math.pi * 50.0 / 1500.0
    r, z = back.rr_m[None, :], back.rz_m[:, None]
    direct, image = np.hypot(r, z - 25.0), np.hypot(r, z + 25.0)
    expected = np.exp(-1j * k * direct) / direct - np.exp(-1j * k * image) / image
    error = np.abs(back.pressure[0, 0, 0] - expected) / np.abs(expected)
    assert np.max(error) < 5e-3
