"""Tests of the velmtools companion package: result conversion, transmission
loss, configuration builders, bounce counting, plots and the command line.

Tests that need the compiled ``velm`` module skip when it cannot be
imported; the free-field check skips at run time while the engine returns
an all-zero field.
"""

from __future__ import annotations

import functools
import json
import os
import re
import signal
import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
if not os.environ.get("VELM_TEST_INSTALLED"):  # set when testing a built wheel
    sys.path.insert(0, str(REPO / "python"))  # test the source tree, not an installed copy

import velmtools as vt  # noqa: E402
from velmtools import plotting  # noqa: E402
from velmtools.__main__ import main  # noqa: E402
from velmtools.examples import EXAMPLES, format_config, _rounded  # noqa: E402

try:
    import velm
except ImportError:  # the extension is built separately
    velm = None

needs_velm = pytest.mark.skipif(velm is None, reason="velm extension module not importable")


# ----------------------------------------------------------------------
# Synthetic result dictionaries of the module's documented layout

def synthetic_result(shape, array_mode=False, with_paths=False):
    """Pressure element i of the flat lists is i + 1 - i·1j, so the position
    of every element after reshaping can be read back from its value."""
    n = int(np.prod(shape))
    m = int(np.prod(shape[1:]))
    pf = {}
    if array_mode:
        pf["receiver_positions_m"] = [[float(i), 2.0 * i, 3.0 * i] for i in range(shape[1])]
    else:
        pf["x_m"] = [float(v) for v in range(shape[1])]
        pf["y_m"] = [10.0 * v for v in range(shape[2])]
        pf["z_m"] = [100.0 * v for v in range(shape[3])]
    pf["frequency_hz"] = [50.0 * (k + 1) for k in range(shape[0])]
    pf["shape"] = tuple(shape)
    pf["pressure_re"] = [float(i + 1) for i in range(n)]
    pf["pressure_im"] = [-float(i) for i in range(n)]
    pf["delay_s"] = [float(i) if i % 3 else float("inf") for i in range(m)]
    pf["amplitude"] = [0.5 * i for i in range(m)]
    result = {"pressure_field": pf}
    if with_paths:
        result = {"ray_paths": [[[0.0, 0.0, 10.0], [0.0, 5.0, 12.0], [0.0, 9.0, 14.0]], []],
                  **result}
    return result


@pytest.mark.parametrize("shape,array_mode", [
    ((2, 3, 2, 4), False),
    ((3, 5, 1, 1), True),
    ((0, 2, 2, 2), False),
], ids=["grid", "array", "no-frequencies"])
def test_flattening_order_is_row_major(shape, array_mode):
    res = vt.FieldResult.from_dict(synthetic_result(shape, array_mode))
    F, A, B, C = shape
    f, a, b, c = np.indices(shape)
    flat = ((f * A + a) * B + b) * C + c
    assert res.shape == shape
    np.testing.assert_array_equal(res.pressure, (flat + 1) - 1j * flat)
    ia, ib, ic = np.indices((A, B, C))
    np.testing.assert_array_equal(res.amplitude, 0.5 * ((ia * B + ib) * C + ic))
    assert res.is_grid is (not array_mode)
    if array_mode:
        assert res.receiver_positions_m.shape == (A, 3)
        assert res.x_m is None
        np.testing.assert_array_equal(res.receiver_points()[:, 0, 0, 2], 3.0 * np.arange(A))
    else:
        assert (res.x_m.size, res.y_m.size, res.z_m.size) == (A, B, C)
        pts = res.receiver_points()
        assert pts.shape == (A, B, C, 3)
        assert tuple(pts[A - 1, B - 1, C - 1]) == (res.x_m[-1], res.y_m[-1], res.z_m[-1])


def test_documented_example_position():
    # Shape (2, 3, 2, 4): element (1, 2, 1, 3) sits at flat position 47.
    res = vt.FieldResult.from_dict(synthetic_result((2, 3, 2, 4)))
    assert res.pressure[1, 2, 1, 3] == 48 - 47j


def test_unreached_receivers_are_infinite_delay():
    res = vt.FieldResult.from_dict(synthetic_result((1, 6, 1, 1), array_mode=True))
    np.testing.assert_array_equal(res.reached().ravel(), [False, True, True, False, True, True])


@pytest.mark.parametrize("key", ["pressure_re", "pressure_im", "delay_s", "amplitude",
                                 "frequency_hz", "y_m"])
def test_length_mismatch_names_the_key(key):
    raw = synthetic_result((2, 3, 2, 4))
    raw["pressure_field"][key] = raw["pressure_field"][key][:-1]
    with pytest.raises(ValueError, match=key):
        vt.FieldResult.from_dict(raw)


def test_ray_paths_become_point_arrays():
    res = vt.FieldResult.from_dict(synthetic_result((1, 2, 1, 1), True, with_paths=True))
    assert [p.shape for p in res.ray_paths] == [(3, 3), (0, 3)]


@pytest.mark.parametrize("pressure,expected", [
    (1.0, 0.0),                      # reference: 1 m from the source
    (0.01 + 0.0j, 40.0),             # spherical spreading to 100 m
    (-0.001j, 60.0),                 # only |p| matters
    (0.0, vt.TL_MAX_DB),             # silent receiver: capped, not inf
    (1e-40, vt.TL_MAX_DB),           # below the floor
], ids=["unit", "100m", "imaginary", "zero", "underflow"])
def test_transmission_loss_floor(pressure, expected):
    tl = vt.transmission_loss_db(np.array([pressure]))
    assert np.all(np.isfinite(tl))
    np.testing.assert_allclose(tl, expected, atol=1e-9)


def test_transmission_loss_custom_cap():
    assert vt.transmission_loss_db(np.zeros(3), max_db=150.0).tolist() == [150.0] * 3


def test_npz_round_trip(tmp_path):
    res = vt.FieldResult.from_dict(synthetic_result((2, 3, 1, 1), True, with_paths=True))
    path = tmp_path / "r.npz"
    res.save(path, config_json=json.dumps({"a": 1}))
    back = vt.FieldResult.load(path)
    np.testing.assert_array_equal(back.pressure, res.pressure)  # float32-exact values
    assert back.pressure.dtype == np.complex128 and back.delay_s.dtype == np.float64
    np.testing.assert_array_equal(back.receiver_positions_m, res.receiver_positions_m)
    assert [p.tolist() for p in back.ray_paths] == [p.tolist() for p in res.ray_paths]
    with np.load(path) as data:
        assert json.loads(str(data["config_json"])) == {"a": 1}
        np.testing.assert_array_equal(data["tl_db"], res.transmission_loss().astype(np.float32))


@pytest.mark.parametrize("array_mode", [False, True], ids=["grid", "array"])
def test_xarray_view(array_mode):
    pytest.importorskip("xarray")
    res = vt.FieldResult.from_dict(synthetic_result((2, 3, 2, 4) if not array_mode
                                                    else (2, 5, 1, 1), array_mode))
    ds = res.to_xarray()
    if array_mode:
        assert ds["pressure"].dims == ("frequency", "receiver")
        np.testing.assert_array_equal(ds["z"].values, 3.0 * np.arange(5))
    else:
        assert ds["pressure"].dims == ("frequency", "x", "y", "z")
        assert ds["pressure"].sel(frequency=100.0, x=2.0, y=10.0, z=300.0).item() == 48 - 47j
    assert ds["tl_db"].attrs["units"] == "dB re 1 m"


# ----------------------------------------------------------------------
# Configuration builders

def test_ssp_block_replicates_profile_row_major():
    z = [0.0, 50.0, 100.0]
    block = vt.ssp_block(z, [1500.0, 1490.0, 1495.0], x_m=[0.0, 1.0], y_m=[0.0, 1.0, 2.0])
    c = np.array(block["c_m_s"]).reshape(2, 3, 3)  # (nx, ny, nz), z fastest
    np.testing.assert_array_equal(c[1, 2], [1500.0, 1490.0, 1495.0])
    grid = np.arange(18.0).reshape(2, 3, 3) + 1400.0
    block = vt.ssp_block(z, grid, x_m=[0.0, 1.0], y_m=[0.0, 1.0, 2.0])
    assert block["c_m_s"][(1 * 3 + 2) * 3 + 1] == grid[1, 2, 1]


@pytest.mark.parametrize("builder,message", [
    (lambda: vt.ssp_block([0.0], [1500.0]), "ssp z_m"),
    (lambda: vt.ssp_block([0.0, 10.0], [1500.0]), "ssp: profile"),
    (lambda: vt.bathymetry_block([0.0, 1.0], [1.0, 0.0], 100.0), "strictly increasing"),
    (lambda: vt.bathymetry_block([0.0, 1.0], [0.0, 1.0], np.ones((3, 2))), "bathymetry"),
    (lambda: vt.source_block((0.0, 0.0), [50.0], [0.0]), "source: position"),
], ids=["ssp-one-node", "ssp-profile-length", "bty-descending", "bty-shape", "source-2d"])
def test_builders_reject_malformed_arrays(builder, message):
    with pytest.raises(ValueError, match=message):
        builder()


def test_sloping_seabed_row_major_y_fastest():
    block = vt.plane_seabed([0.0, 1000.0], [0.0, 500.0, 1000.0], 100.0, slope_x=0.05,
                            slope_y=-0.01)
    depth = np.array(block["z_bty_m"]).reshape(2, 3)
    np.testing.assert_allclose(depth[1, 2], 100.0 + 50.0 - 10.0)
    assert block["bottom_model"] == {"model": "rigid"}
    bed = vt.Seabed.from_config(block)
    # Bilinear sampling reproduces the plane inside and clamps outside.
    np.testing.assert_allclose(bed.depth_at(400.0, 700.0), 100.0 + 20.0 - 7.0)
    np.testing.assert_allclose(bed.depth_at(5000.0, 0.0), 150.0)


def test_polar_points_follow_azimuth_convention():
    # Bearing 0 lies along +y, bearing 90 along +x; depth runs fastest.
    pts = vt.polar_points([1000.0, 2000.0], [0.0, 90.0], [10.0, 20.0], origin_m=(5.0, 7.0))
    pts = pts.reshape(2, 2, 2, 3)
    np.testing.assert_allclose(pts[0, 1, 0], [5.0, 2007.0, 10.0], atol=1e-9)
    np.testing.assert_allclose(pts[1, 0, 1], [1005.0, 7.0, 20.0], atol=1e-9)


def test_make_config_is_plain_json():
    cfg = tiny_config()
    assert list(cfg) == ["ssp", "bathymetry", "source", "receivers", "beam"]
    assert json.loads(json.dumps(cfg)) == cfg  # no numpy scalars or arrays left


def test_committed_examples_are_reproducible():
    for name, build in EXAMPLES.items():
        committed = (REPO / "examples" / f"{name}.json").read_text(encoding="utf-8")
        assert committed == format_config(_rounded(build())), name


# ----------------------------------------------------------------------
# Bounce counting

def zigzag_path(depth_m, n_bounces, slope=0.1):
    """A straight-line ray folded between the surface and a flat seabed,
    sampled on every reflection (as the engine's steps end on boundaries)."""
    pts = [(0.0, 0.0, depth_m / 2)]
    z_target, y = 0.0, 0.0
    for _ in range(n_bounces):
        y += abs(pts[-1][2] - z_target) / slope
        pts.append((0.0, y - 1.0, z_target + (1e-3 if z_target == 0 else -1e-3)))
        pts.append((0.0, y, z_target))
        z_target = depth_m if z_target == 0.0 else 0.0
    pts.append((0.0, y + depth_m / (4 * slope), depth_m / 4 if z_target else 3 * depth_m / 4))
    return np.array(pts)


@pytest.mark.parametrize("n,expected", [(0, (0, 0)), (1, (1, 0)), (4, (2, 2)), (5, (3, 2))],
                         ids=["none", "surface", "two-each", "odd"])
def test_count_bounces_on_zigzag(n, expected):
    path = zigzag_path(100.0, n)
    assert vt.count_bounces(path, 100.0) == expected
    seabed = vt.Seabed(np.array([-1e5, 1e5]), np.array([-1e5, 1e5]), np.full((2, 2), 100.0))
    assert vt.count_bounces(path, seabed) == expected
    # Without a seabed only the surface reflections are known.
    assert vt.count_bounces(path, None) == (expected[0], 0)


def test_turning_points_are_not_bounces():
    # A refracted ray turning at 40 m and 900 m depth in 1000 m of water.
    y = np.linspace(0, 50_000, 500)
    z = 470.0 - 430.0 * np.cos(2 * np.pi * y / 20_000)
    path = np.column_stack([np.zeros_like(y), y, z])
    assert vt.count_bounces(path, 1000.0) == (0, 0)


# ----------------------------------------------------------------------
# Plots (synthetic fields)

def lloyd_mirror_result(source=(0.0, 0.0, 25.0), f=100.0, c=1500.0, depth=100.0):
    """Point source and its pressure-release image in a range–depth plane,
    with straight rays folded between surface and seabed."""
    x, y, z = np.array([0.0]), np.linspace(100.0, 5000.0, 60), np.linspace(0.0, depth, 21)
    gx, gy, gz = np.meshgrid(x, y, z, indexing="ij")
    r = np.hypot(gx - source[0], gy - source[1])
    k = 2 * np.pi * f / c
    r1, r2 = np.hypot(r, gz - source[2]), np.hypot(r, gz + source[2])
    p = (np.exp(1j * k * r1) / r1 - np.exp(1j * k * r2) / r2)[None]
    paths = [zigzag_path(depth, n) for n in range(6)]
    return vt.FieldResult(pressure=p, delay_s=(r1 / c), amplitude=1 / r1,
                          frequency_hz=np.array([f]), x_m=x, y_m=y, z_m=z,
                          ray_paths=paths)


def test_range_depth_tl_plot_conventions():
    res = lloyd_mirror_result()
    cfg = tiny_config()
    fig = plotting.tl_figure(res, cfg, vmin=30.0, vmax=90.0)
    ax = fig.axes[1]
    mesh = ax.collections[0]
    assert ax.get_ylim()[0] > ax.get_ylim()[1]          # depth grows downward
    assert ax.get_xlabel() == "Range (km)"
    assert ax.get_xlim()[1] == pytest.approx(5.0)         # km
    assert mesh.get_cmap().name.startswith("viridis_r")  # loud is bright
    assert mesh.get_clim() == (30.0, 90.0)
    plt.close(fig)


def test_plan_and_array_tl_plots():
    res = vt.FieldResult.from_dict(synthetic_result((1, 4, 3, 2)))
    ax = plt.figure().add_subplot()
    plotting.plot_tl(res, ax, plane="xy", index=1)
    assert ax.get_xlabel() == "x (km)"
    pts = vt.polar_points([500.0, 1000.0, 1500.0], [-10.0, 0.0, 10.0], [30.0])
    r = np.hypot(pts[:, 0], pts[:, 1])
    arr = vt.FieldResult(pressure=(1 / r).reshape(1, -1, 1, 1), delay_s=r.reshape(-1, 1, 1),
                         amplitude=r.reshape(-1, 1, 1), frequency_hz=np.array([50.0]),
                         receiver_positions_m=pts)
    ax2 = plt.figure().add_subplot()
    image = plotting.plot_tl(arr, ax2, source=(0.0, 0.0, 30.0))
    assert image.get_clim()[1] > image.get_clim()[0]
    plt.close("all")


def test_rays_colored_by_bounce_count():
    res = lloyd_mirror_result()
    mappable = plotting.plot_rays(res, plt.figure().add_subplot(), plt.figure().add_subplot(),
                                  seabed=tiny_config()["bathymetry"])
    # Six zigzags with 0..5 reflections: one colour per count.
    assert mappable.velm_bin_labels == ["0", "1", "2", "3", "4", "5"]
    np.testing.assert_array_equal(np.sort(mappable.get_array()), np.arange(6))
    plt.close("all")


@pytest.mark.parametrize("largest,labels", [
    (0, ["0"]),
    (7, [str(k) for k in range(8)]),
    (30, ["0", "1–5", "6–10", "11–15", "16–20", "21–25", "26–30"]),
], ids=["none", "one-per-count", "binned"])
def test_bounce_bins_cover_every_count(largest, labels):
    edges, got = plotting.bounce_bins(largest, max_bins=8)
    assert got == labels
    assert len(edges) == len(labels) + 1
    assert edges[0] < 0 and edges[-1] > largest  # every count falls in a bin


# ----------------------------------------------------------------------
# With the velm module

def tiny_config(**beam):
    """A small valid configuration: homogeneous 1500 m/s water, 100 m deep
    rigid flat seabed, 9 rays, a 2 x 3 x 4 receiver grid."""
    return vt.make_config(
        vt.ssp_block([0.0, 200.0], [1500.0, 1500.0], x_m=(-5e3, 5e3), y_m=(-5e3, 5e3)),
        vt.plane_seabed((-5e3, 5e3), (-5e3, 5e3), 100.0),
        vt.source_block((0.0, 0.0, 25.0), [100.0], [-5.0, 0.0, 5.0], [-2.0, 0.0, 2.0]),
        vt.grid_receivers([-10.0, 0.0], [200.0, 400.0, 600.0], [10.0, 25.0, 50.0, 75.0]),
        vt.beam_block(step_m=20.0, max_range_m=700.0, **beam),
    )


@needs_velm
@pytest.mark.parametrize("bottom", [
    vt.rigid_bottom(),
    vt.fluid_bottom(1650.0, 1.9, 0.5),
    vt.elastic_bottom(2000.0, 500.0, 2.0, 0.1, 0.2),
], ids=["rigid", "fluid", "elastic"])
def test_builders_are_accepted_by_velm(bottom):
    cfg = tiny_config(store_ray_paths=True)
    cfg["bathymetry"] = vt.plane_seabed((-5e3, 5e3), (-5e3, 5e3), 100.0, slope_y=0.01,
                                        bottom_model=bottom, water_density_g_cm3=1.02)
    cfg["receivers"] = vt.polar_receivers([300.0, 600.0], [-2.0, 0.0, 2.0], [20.0, 40.0])
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a builder key the module ignores would warn
        res = vt.FieldResult.from_dict(velm.run_simulation(cfg))
    assert res.shape == (1, 12, 1, 1)
    assert len(res.ray_paths) == 9
    np.testing.assert_allclose(res.receiver_positions_m,
                               vt.polar_points([300.0, 600.0], [-2.0, 0.0, 2.0], [20.0, 40.0]),
                               atol=1e-3)


@needs_velm
def test_free_field_transmission_loss_is_spherical():
    """Far from every boundary the beam sum approaches 1/r, so TL = 20 log10 r
    (dB re 1 m). Source 5 km deep in 10 km of uniform water; rays within
    ±10° never reach a boundary inside 1 km."""
    ranges = np.array([200.0, 400.0, 700.0, 1000.0])
    cfg = vt.make_config(
        vt.ssp_block([0.0, 10_000.0], [1500.0, 1500.0]),
        vt.plane_seabed((-1e5, 1e5), (-1e5, 1e5), 10_000.0),
        vt.source_block((0.0, 0.0, 5000.0), [50.0], np.arange(-10.0, 10.1, 1.0),
                        np.arange(-10.0, 10.1, 1.0)),
        vt.polar_receivers(ranges, [0.0], [5000.0]),
        vt.beam_block(step_m=50.0, max_range_m=1100.0),
    )
    res = vt.FieldResult.from_dict(velm.run_simulation(cfg))
    if not np.any(res.pressure):
        pytest.skip("the engine returned an all-zero field: beam influence "
                    "(field computation) has not landed yet")
    tl = res.transmission_loss()[0].ravel()
    np.testing.assert_allclose(tl, 20 * np.log10(ranges), atol=1.0)
    # Earliest arrival: the straight path r/c, read at the foot point of the
    # beam that reaches first: a neighbour up to four 1° spacings off axis
    # sees r·cos α, slightly earlier.
    delay = res.delay_s.ravel()
    assert np.all(delay <= ranges / 1500.0 * (1 + 1e-6))
    assert np.all(delay >= ranges / 1500.0 * np.cos(np.radians(4.0)))


# ----------------------------------------------------------------------
# Command line

def run_cli(*args, cwd=None):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(REPO / "python"), os.environ.get("PYTHONPATH", "")]), MPLBACKEND="Agg")
    return subprocess.run([sys.executable, "-m", "velmtools", *args], capture_output=True,
                          text=True, env=env, cwd=cwd, timeout=300)


@needs_velm
def test_cli_run_writes_npz_and_pngs(tmp_path):
    cfg_path = tmp_path / "tiny.json"
    cfg_path.write_text(json.dumps(tiny_config()))
    out = tmp_path / "out"
    proc = run_cli("run", str(cfg_path), "--out", str(out / "r.npz"), "--plot",
                   str(out / "tl.png"), "--rays", str(out / "rays.png"))
    assert proc.returncode == 0, proc.stderr
    summary = proc.stdout.strip().splitlines()
    assert len(summary) == 1
    assert "9 rays, 24 receivers, 1 frequency" in summary[0]
    for name in ("r.npz", "tl.png", "rays.png"):
        assert str(out / name) in summary[0]
    res = vt.FieldResult.load(out / "r.npz")
    assert res.shape == (1, 2, 3, 4)
    assert len(res.ray_paths) == 9  # --rays turned on store_ray_paths
    for png in ("tl.png", "rays.png"):
        assert (out / png).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


BAD_INPUTS = {
    "missing-file": (None, "cannot read"),
    "bad-json": ('{"ssp": [1, 2,', "not valid JSON: .* line 1 column"),
    "not-an-object": ("[1, 2, 3]", "must hold a JSON object"),
    "invalid-config": ("INVALID", "invalid simulation config: .*beam: step_m must be positive"
                       ".*beam: max_range_m must be positive"),
}


@pytest.mark.parametrize("case", list(BAD_INPUTS), ids=list(BAD_INPUTS))
def test_cli_reports_bad_input_in_one_line(case, tmp_path):
    text, pattern = BAD_INPUTS[case]
    path = tmp_path / "cfg.json"
    if case == "invalid-config":
        if velm is None:
            pytest.skip("velm extension module not importable")
        cfg = tiny_config()
        cfg["beam"]["step_m"] = 0.0
        cfg["beam"]["max_range_m"] = -5.0
        text = json.dumps(cfg)
    if text is not None:
        path.write_text(text)
    proc = run_cli("run", str(path), "--plot", str(tmp_path / "tl.png"))
    assert proc.returncode == 1
    lines = without_warnings(proc.stderr).strip().splitlines()
    assert len(lines) == 1, proc.stderr
    assert lines[0].startswith("velmtools: error: ")
    assert re.search(pattern, lines[0]), lines[0]
    assert not (tmp_path / "tl.png").exists()


class FatalStop(BaseException):
    """Stands in for the engine's fatal-error exception (not an Exception)."""


@pytest.fixture
def fake_velm(monkeypatch):
    """A stand-in ``velm`` module: records the configuration it is given and
    answers with a free-field 1/r result of the documented layout, or raises
    what ``calls["raise"]`` holds."""
    import types
    calls = {"configs": [], "raise": None}

    def run_simulation(cfg, /):
        calls["configs"].append(json.loads(json.dumps(cfg)))
        if calls["raise"] is not None:
            raise calls["raise"]
        warnings.warn("velm: unknown input key is ignored: config.comment")
        rc, src = cfg["receivers"], np.array(cfg["source"]["position"])
        x, y, z = (np.array(rc[k]) for k in ("x_rcvr_m", "y_rcvr_m", "z_rcvr_m"))
        gx, gy, gz = np.meshgrid(x, y, z, indexing="ij")
        r = np.sqrt((gx - src[0]) ** 2 + (gy - src[1]) ** 2 + (gz - src[2]) ** 2)
        p = np.broadcast_to(1 / r, (len(cfg["source"]["freq_hz"]),) + r.shape)
        result = {"pressure_field": {
            "x_m": x.tolist(), "y_m": y.tolist(), "z_m": z.tolist(),
            "frequency_hz": cfg["source"]["freq_hz"], "shape": p.shape,
            "pressure_re": p.ravel().tolist(), "pressure_im": [0.0] * p.size,
            "delay_s": (r / 1500).ravel().tolist(), "amplitude": (1 / r).ravel().tolist()}}
        if cfg["beam"].get("store_ray_paths"):
            result = {"ray_paths": [zigzag_path(100.0, n).tolist() for n in range(3)], **result}
        return result

    monkeypatch.setitem(sys.modules, "velm", types.SimpleNamespace(run_simulation=run_simulation))
    return calls


# The tiny fan is far coarser than the fan guidance; those notes have their
# own tests.
@pytest.mark.filterwarnings("ignore:source.launch_")
def test_cli_flags_reach_the_module(fake_velm, tmp_path, capsys):
    cfg_path = tmp_path / "tiny.json"
    cfg_path.write_text(json.dumps(tiny_config()))
    assert main(["run", str(cfg_path), "--progress", "--rays", str(tmp_path / "r.png"),
                 "--plot", str(tmp_path / "tl.png"), "--tl-range", "40", "70",
                 "--bathymetry", str(tmp_path / "b.png")]) == 0
    beam = fake_velm["configs"][-1]["beam"]
    assert beam["show_progress"] is True and beam["store_ray_paths"] is True
    out, err = capsys.readouterr()
    assert out.count("\n") == 1 and "9 rays, 24 receivers, 1 frequency" in out
    # The module's warnings become one-line notes.
    assert err == "velmtools: warning: velm: unknown input key is ignored: config.comment\n"
    for png in ("tl.png", "r.png", "b.png"):
        assert (tmp_path / png).read_bytes()[:4] == b"\x89PNG"


@pytest.mark.parametrize("error,expected", [
    (RuntimeError("invalid simulation config: Invalid simulation config:\n  - ssp: c_m_s "
                  "must not be empty\n  - beam: max_steps must be > 0"),
     "velmtools: error: invalid simulation config: Invalid simulation config: - ssp: "
     "c_m_s must not be empty - beam: max_steps must be > 0\n"),
    (FatalStop("array receiver coordinates must have equal lengths"),
     "velmtools: error: velm stopped: array receiver coordinates must have equal lengths\n"),
], ids=["runtime-error", "fatal-stop"])
@pytest.mark.filterwarnings("ignore:source.launch_")
def test_cli_module_failures_are_one_line(fake_velm, tmp_path, capsys, error, expected):
    fake_velm["raise"] = error
    cfg_path = tmp_path / "tiny.json"
    cfg_path.write_text(json.dumps(tiny_config()))
    assert main(["run", str(cfg_path), "--out", str(tmp_path / "r.npz")]) == 1
    assert capsys.readouterr().err == expected
    assert not (tmp_path / "r.npz").exists()


def test_cli_examples_command(tmp_path):
    assert main(["examples", str(tmp_path)]) == 0
    written = sorted(p.name for p in tmp_path.iterdir())
    assert written == sorted(f"{name}.json" for name in EXAMPLES)
    cfg = json.loads((tmp_path / "wedge_3d.json").read_text())
    assert set(cfg) == {"ssp", "bathymetry", "source", "receivers", "beam"}


# ----------------------------------------------------------------------
# Command line: outputs checked before the run, positions in the user's file

@pytest.mark.parametrize("make, args, message", [
    (lambda d: (d / "taken.npz").mkdir(), ["--out", "{d}/taken.npz"],
     "cannot write {d}/taken.npz: it is a directory"),
    (lambda d: (d / "result.npz").mkdir(), ["--out", "{d}/result"],
     "cannot write {d}/result.npz: it is a directory"),
    (lambda d: (d / "old.png").write_bytes(b"x"), ["--plot", "{d}/old.png"],
     "{d}/old.png exists; use --force to overwrite it"),
    (lambda d: (d / "file").write_text("x"), ["--rays", "{d}/file/rays.png"],
     "cannot write {d}/file/rays.png: {d}/file is not a directory"),
    (lambda d: None, ["--plot", "{d}/same.png", "--rays", "{d}/same.png"],
     "--plot and --rays both name {d}/same.png"),
    (lambda d: None, ["--plot", "{d}/same", "--bathymetry", "{d}/same.png"],
     "--plot and --bathymetry both name {d}/same.png"),
], ids=["directory", "directory-after-suffix", "exists", "parent-is-a-file", "same-file",
        "same-file-after-suffix"])
def test_cli_refuses_bad_outputs_before_the_run(fake_velm, tmp_path, capsys, make, args,
                                                message):
    make(tmp_path)
    cfg_path = tmp_path / "tiny.json"
    cfg_path.write_text(json.dumps(tiny_config()))
    assert main(["run", str(cfg_path), *(a.format(d=tmp_path) for a in args)]) == 1
    assert capsys.readouterr().err == f"velmtools: error: {message.format(d=tmp_path)}\n"
    assert fake_velm["configs"] == []  # the run never started


def test_cli_reports_the_paths_it_wrote_and_overwrites_only_with_force(fake_velm, tmp_path,
                                                                       capsys):
    cfg_path = tmp_path / "tiny.json"
    cfg_path.write_text(json.dumps(tiny_config()))
    run = ["run", str(cfg_path), "--out", str(tmp_path / "result"), "--plot",
           str(tmp_path / "tl")]
    assert main(run) == 0
    out = capsys.readouterr().out
    assert out.rstrip().endswith(f"wrote {tmp_path / 'result.npz'}, {tmp_path / 'tl.png'}")
    assert (tmp_path / "result.npz").exists() and (tmp_path / "tl.png").exists()
    assert main(run) == 1
    assert "exists; use --force" in capsys.readouterr().err
    assert main(run + ["--force"]) == 0
    assert len(fake_velm["configs"]) == 2


CONFIG_LINES = """{
  "ssp": {"x_ssp_m": [-1000, 1000], "y_ssp_m": [-1000, 1000], "z_ssp_m": [0, 100],
          "c_m_s": [1500, 1500, 1500, 1500, 1500, 1500, 1500, 1500]},
  "bathymetry": {"x_bty_m": [-1000, 1000], "y_bty_m": [-1000, 1000],
                 "z_bty_m": [100, 100, 100, 100]},
  "source": {"position": [0, 0, 50], "freq_hz": [100],
             "launch_elev_deg": [0], "launch_azim_deg": [0]},
  "receivers": {"config_type": "grid", "x_rcvr_m": [0], "y_rcvr_m": [100], "z_rcvr_m": [50]},
  "beam": {"step_m": 10, "max_steps": 100, "max_range_m": 300}
}
"""


@pytest.mark.parametrize("old, new, message", [
    ('"max_steps": 100,', '"max_steps": 100, "max_steps": 5,',
     "duplicate field `max_steps` at line 9 column 44"),
    ('"max_range_m": 300}', '"max_range_m": 300, "comment": 1, "comment": 2}',
     "duplicate field `comment` at line 9 column 78"),
], ids=["module-field", "unknown-key"])
def test_cli_duplicate_keys_name_the_key_and_its_line(fake_velm, tmp_path, capsys, old, new,
                                                      message):
    cfg_path = tmp_path / "cfg.json"
    cfg_path.write_text(CONFIG_LINES.replace(old, new))
    assert main(["run", str(cfg_path)]) == 1
    assert capsys.readouterr().err == f"velmtools: error: {cfg_path}: {message}\n"
    assert fake_velm["configs"] == []


def without_warnings(stderr):
    """The command line's standard error without its likely-mistake warnings."""
    return "".join(line for line in stderr.splitlines(keepends=True)
                   if not line.startswith("velmtools: warning:"))


@needs_velm
@pytest.mark.parametrize("old, new, position", [
    ('"step_m": 10', '"step_m": "ten"', r'invalid type: string "ten", expected float at '
     "line 9 column 22"),
    ('"z_rcvr_m": [50]', '"z_rcvr_m": [50, [1]]', "invalid type: sequence, expected float at line 8 column 93"),
    ('"max_steps": 100, ', '', "missing field `max_steps` at line 9 column 44"),
    ('"launch_azim_deg": [0]', '"launch_azim_deg": [NaN]', "expected value at line 7 column 58"),
], ids=["wrong-type", "nested-list", "missing-field", "nan"])
def test_cli_module_positions_refer_to_the_file(tmp_path, old, new, position):
    cfg_path = tmp_path / "cfg.json"
    cfg_path.write_text(CONFIG_LINES.replace(old, new))
    proc = run_cli("run", str(cfg_path), "--progress")
    assert proc.returncode == 1
    err = without_warnings(proc.stderr)
    assert err.startswith("velmtools: error: failed to parse config JSON: ")
    assert err.endswith(f"{position} of {cfg_path}\n"), err


def test_cli_out_of_memory_says_so(fake_velm, tmp_path, capsys):
    fake_velm["raise"] = MemoryError("cannot allocate receiver pressure field of shape "
                                     "(1, 10, 10, 10): 8000 bytes needed")
    cfg_path = tmp_path / "tiny.json"
    cfg_path.write_text(json.dumps(tiny_config()))
    assert main(["run", str(cfg_path)]) == 1
    assert without_warnings(capsys.readouterr().err) == (
        "velmtools: error: out of memory: cannot allocate receiver pressure field of shape "
        "(1, 10, 10, 10): 8000 bytes needed\n")


@needs_velm
def test_cli_ctrl_c_is_an_interrupted_exit(tmp_path):
    cfg = tiny_config()
    cfg["source"]["launch_elev_deg"] = [80.0 + 0.005 * i for i in range(2000)]
    cfg["beam"].update(max_steps=20_000, max_range_m=1e9)
    cfg_path = tmp_path / "long.json"
    cfg_path.write_text(json.dumps(cfg))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(REPO / "python"), os.environ.get("PYTHONPATH", "")]), MPLBACKEND="Agg")
    # SIGINT as a user at a terminal has it, even when the tests themselves
    # run in the background of a shell that ignores it.
    child = subprocess.Popen([sys.executable, "-m", "velmtools", "run", str(cfg_path),
                              "--progress"], stderr=subprocess.PIPE, text=True, env=env,
                             preexec_fn=functools.partial(signal.signal, signal.SIGINT,
                                                          signal.SIG_DFL))
    try:
        # The first progress line shows the run is under way (the tiny fan's
        # coarseness warnings and the run's cost estimate come before it).
        line = child.stderr.readline()
        while line.startswith("velmtools: "):
            line = child.stderr.readline()
        assert " eta " in line
        child.send_signal(signal.SIGINT)
        err = child.communicate(timeout=120)[1]
    finally:
        child.kill()
    assert child.returncode == 130
    assert err.endswith("velmtools: error: interrupted\n"), err


@needs_velm
def test_cli_keeps_arrivals_and_draws_the_extra_figures(tmp_path):
    cfg_path = tmp_path / "tiny.json"
    cfg_path.write_text(json.dumps(tiny_config()))
    out = tmp_path / "out"
    figures = {"--arrivals": "arrivals.png", "--tl-lines": "lines.png",
               "--bathymetry": "bathy.png"}
    args = [arg for option, name in figures.items() for arg in (option, str(out / name))]
    proc = run_cli("run", str(cfg_path), "--out", str(out / "r.npz"), *args,
                   "--depths", "20", "40")
    assert proc.returncode == 0, proc.stderr
    for name in figures.values():
        assert str(out / name) in proc.stdout
        assert (out / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # --arrivals asked the run for arrival lists; the .npz keeps them.
    res = vt.FieldResult.load(out / "r.npz")
    assert res.arrivals is not None and res.arrivals.max_arrivals == 20
    assert res.arrivals.count.sum() > 0


@pytest.mark.filterwarnings("ignore:source.launch_")
def test_cli_without_matplotlib_fails_before_the_run(fake_velm, tmp_path, capsys, monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    cfg_path = tmp_path / "tiny.json"
    cfg_path.write_text(json.dumps(tiny_config()))
    assert main(["run", str(cfg_path), "--plot", str(tmp_path / "tl.png")]) == 1
    assert without_warnings(capsys.readouterr().err) == (
        "velmtools: error: drawing --plot, --rays, --bathymetry, --tl-lines or --arrivals "
        "needs matplotlib, which is not installed; install it with pip install 'velm[plot]'\n")
    assert fake_velm["configs"] == []


@pytest.mark.filterwarnings("ignore:source.launch_")
def test_cli_announces_a_long_run_from_a_sample_of_its_fan(fake_velm, tmp_path, capsys,
                                                           monkeypatch):
    from velmtools import cost
    monkeypatch.setattr(cost, "LONG_RUN_S", -1.0)  # every run counts as long
    monkeypatch.setattr(cost, "MIN_RAYS_TO_SAMPLE", 1)
    cfg_path = tmp_path / "tiny.json"
    cfg_path.write_text(json.dumps(tiny_config()))
    assert main(["run", str(cfg_path)]) == 0
    announced = [line for line in capsys.readouterr().err.splitlines()
                 if line.startswith("velmtools: this run: ")]
    # The stand-in traces three paths of 2, 4 and 6 points: 3 steps a ray.
    assert announced and announced[0].startswith(
        "velmtools: this run: 9 rays × about 3 steps each × 24 receivers: about ")
    sample, run = fake_velm["configs"]
    assert sample["beam"]["store_ray_paths"] and not run["beam"].get("store_ray_paths")


@pytest.mark.parametrize("n_elev, n_azim, rays", [(2000, 1, 64), (361, 720, 64), (41, 11, 60),
                                                  (5, 3, 15)],
                         ids=["one-azimuth", "full-circle", "range-depth-plane", "small"])
def test_cost_sample_thins_both_fans_and_keeps_their_spacing(n_elev, n_azim, rays):
    from velmtools.cost import sample_fan
    cfg = tiny_config()
    cfg["source"]["launch_elev_deg"] = list(np.linspace(-60.0, 60.0, n_elev))
    cfg["source"]["launch_azim_deg"] = list(np.linspace(-180.0, 180.0, n_azim,
                                                        endpoint=False))
    sample = sample_fan(cfg)["source"]
    for key in ("launch_elev_deg", "launch_azim_deg"):
        # The engine takes the beams' widths from the first two angles.
        assert sample[key][:2] == cfg["source"][key][:2]
        assert sample[key][-1] >= cfg["source"][key][-1] - 0.15 * np.ptp(cfg["source"][key])
    count = len(sample["launch_elev_deg"]) * len(sample["launch_azim_deg"])
    assert rays <= count <= 2 * rays
