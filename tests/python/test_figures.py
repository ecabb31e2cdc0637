"""Array layouts as fields, and the figures compared against committed images.

The images are drawn from small synthetic results (closed-form fields and
hand-made ray paths), so they change only when the plotting changes. Set
VELM_UPDATE_BASELINES=1 to rewrite the baselines after a deliberate change,
then look at every rewritten image before committing it.
"""

from __future__ import annotations

import dataclasses
import os
import shutil
import sys
from pathlib import Path

import numpy as np
import pytest

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.collections import PathCollection  # noqa: E402
from matplotlib.patches import Rectangle  # noqa: E402
from matplotlib.testing import set_font_settings_for_testing  # noqa: E402
from matplotlib.testing.compare import compare_images  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python"))  # test the source tree, not an installed copy

import velmtools as vt  # noqa: E402
from velmtools import layout, plotting  # noqa: E402

BASELINES = Path(__file__).resolve().parent / "baseline_images"
DPI = 50
# RMS difference (0-255 grey levels) tolerated: absorbs antialiasing and
# layout rounding between matplotlib releases, not a moved panel or colour.
TOLERANCE_RMS = 5.0


# ----------------------------------------------------------------------
# Synthetic fields

def image_field(points, source=(0.0, 0.0, 30.0), f=100.0, c=1500.0):
    """Point source and its pressure-release surface image (Lloyd's mirror)
    at array receivers: p = e^{ikR1}/R1 − e^{ikR2}/R2."""
    pts = np.asarray(points, dtype=float).reshape(-1, 3)
    k = 2 * np.pi * f / c
    r1 = np.maximum(np.linalg.norm(pts - np.array(source), axis=1), 1.0)
    r2 = np.linalg.norm(pts - np.array(source) * [1, 1, -1], axis=1)
    p = np.exp(1j * k * r1) / r1 - np.exp(1j * k * r2) / r2
    n = len(pts)
    return vt.FieldResult(pressure=p.reshape(1, n, 1, 1), delay_s=(r1 / c).reshape(n, 1, 1),
                          amplitude=(1 / r1).reshape(n, 1, 1), frequency_hz=np.array([f]),
                          receiver_positions_m=pts)


def grid_points(x, y, z):
    gx, gy, gz = np.meshgrid(x, y, z, indexing="ij")
    return np.stack([gx, gy, gz], axis=-1).reshape(-1, 3)


def plane_and_slice():
    """A horizontal plane at 30 m and a vertical slice along +y at x = 0,
    concatenated; both list their common line, and seven scattered
    hydrophones follow."""
    plane = grid_points(np.linspace(-2000, 2000, 21), np.linspace(200, 4000, 20), [30.0])
    slice_ = grid_points([0.0], np.linspace(100, 4000, 40), np.linspace(0, 100, 11))
    rng = np.random.default_rng(7)
    loose = rng.uniform([-1500, 300, 12], [1500, 3500, 88], (7, 3))
    return np.concatenate([plane, slice_, loose])


def sloping_config(receivers, slope_y=0.005, **source):
    return vt.make_config(
        vt.ssp_block([0.0, 60.0, 200.0], [1520.0, 1505.0, 1500.0]),
        vt.plane_seabed((-5e3, 5e3), (-5e3, 5e3), 100.0, slope_x=0.004, slope_y=slope_y),
        vt.source_block(source.get("position", (0.0, 0.0, 30.0)), [100.0], [0.0], [0.0]),
        receivers, vt.beam_block(step_m=10.0, max_range_m=5000.0))


# ----------------------------------------------------------------------
# Layout recognition

def assert_field_matches_receivers(field, result):
    """Every cell of a recognised field holds the pressure of the receiver
    at the point its axes name."""
    wanted = field.receiver_points().reshape(-1, 3)
    truth = image_field(wanted).pressure.reshape(-1)
    np.testing.assert_allclose(field.pressure.reshape(-1), truth, rtol=1e-3)


def test_plane_and_slice_become_two_grids_and_the_rest():
    res = image_field(plane_and_slice())
    split = vt.split_array(res, (0.0, 0.0))
    shapes = sorted(f.shape for f in split.fields)
    assert shapes == [(1, 1, 40, 11), (1, 21, 20, 1)]
    for f in split.fields:
        assert isinstance(f, vt.FieldResult) and f.is_grid
        assert_field_matches_receivers(f, res)
    np.testing.assert_array_equal(split.rest_index, np.arange(len(res.receiver_positions_m))[-7:])
    assert split.rest.n_receivers == 7


@pytest.mark.parametrize("bearings", [np.arange(0.0, 360.0, 30.0), np.arange(170.0, 191.0, 5.0),
                                      np.array([-10.0, 0.0, 10.0])],
                         ids=["full-circle", "across-south", "narrow"])
def test_polar_fan_becomes_one_polar_field(bearings):
    ranges, depths = np.linspace(500.0, 5000.0, 10), np.array([10.0, 30.0, 60.0])
    pts = vt.polar_points(ranges, bearings, depths, origin_m=(100.0, -200.0))
    # The engine hands positions back in single precision.
    res = image_field(pts.astype(np.float32).astype(np.float64))
    split = vt.split_array(res, (100.0, -200.0))
    assert split.rest is None and len(split.fields) == 1
    field = split.fields[0]
    assert isinstance(field, vt.PolarField)
    assert field.shape == (1, bearings.size, ranges.size, depths.size)
    np.testing.assert_allclose(field.bearing_deg, bearings, atol=1e-3)
    np.testing.assert_allclose(field.range_m, ranges, rtol=1e-6)
    assert_field_matches_receivers(field, res)


@pytest.mark.parametrize("max_bearings,titles", [
    (3, ["depth 30 m", "bearing -20°", "bearing 0°", "bearing 20°"]),
    (10, ["depth 30 m", "bearing -20°", "bearing -10°", "bearing 0°", "bearing 10°",
          "bearing 20°"]),
], ids=["three-spread", "every-bearing"])
def test_polar_fan_figure_has_a_plan_and_bearing_slices(max_bearings, titles):
    fan = image_field(vt.polar_points(np.linspace(250, 4000, 16), np.arange(-20.0, 21.0, 10.0),
                                      np.linspace(0, 100, 11)))
    fig = plotting.tl_figure(fan, sloping_config(vt.grid_receivers([0.0], [0.0, 1.0], [0.0])),
                             max_bearings=max_bearings)
    shown = [ax.get_title() for ax in fig.axes if ax.get_visible() and ax.get_title()]
    assert shown == [f"polar fan, {t}" for t in titles]
    plt.close(fig)


def test_unstructured_array_falls_back_to_the_scatter():
    rng = np.random.default_rng(3)
    res = image_field(rng.uniform([-1000, 0, 5], [1000, 3000, 95], (60, 3)))
    split = vt.split_array(res)
    assert split.fields == [] and split.rest.n_receivers == 60
    fig = plotting.tl_figure(res, sloping_config(vt.array_receivers(res.receiver_positions_m)))
    assert len(fig.axes) == 2  # one map and its colour bar, as before
    plt.close(fig)


def test_user_given_layouts_pick_their_receivers():
    res = image_field(plane_and_slice())
    grid = vt.reshape_grid(res, [0.0], np.linspace(100, 4000, 40)[::2], [0.0, 50.0, 100.0])
    assert grid.shape == (1, 1, 20, 3)
    assert_field_matches_receivers(grid, res)
    with pytest.raises(ValueError, match=r"layout: no receiver at \(0, 100, 55\) m"):
        vt.reshape_grid(res, [0.0], [100.0, 150.0], [50.0, 55.0])
    fan = image_field(vt.polar_points([1e3, 2e3], [0.0, 45.0, 90.0], [10.0]))
    polar = vt.reshape_polar(fan, [1e3, 2e3], [90.0, 0.0], [10.0])
    np.testing.assert_array_equal(polar.bearing_deg, [0.0, 90.0])
    assert_field_matches_receivers(polar, fan)


# ----------------------------------------------------------------------
# Image comparisons

@pytest.fixture
def figure_style():
    """Matplotlib's defaults with its test font settings (DejaVu Sans, which
    ships with matplotlib; no hinting), so text renders alike everywhere."""
    with matplotlib.rc_context():
        matplotlib.rcdefaults()
        set_font_settings_for_testing()
        yield
    plt.close("all")


def ray_fan_paths(n_az=7, elevations=(-8.0, -3.0, 4.0, 9.0), depth=lambda x, y: 100.0 + 0.004 * x):
    """Rays fanning out in azimuth that bend toward +x (horizontal
    refraction) and fold in depth between the surface and the seabed under
    their own track."""
    paths = []
    for az in np.linspace(-30.0, 30.0, n_az):
        for elev in elevations:
            s = np.linspace(0.0, 4000.0, 401)
            bend = 2e-5 * s ** 2 / 100.0
            x = s * np.sin(np.radians(az)) + bend
            y = s * np.cos(np.radians(az))
            floor = depth(x, y)
            z = 30.0 + np.cumsum(np.full(s.size, np.tan(np.radians(elev)) * 10.0))
            for _ in range(40):  # fold at the boundaries until inside
                z = np.where(z < 0, -z, z)
                z = np.where(z > floor, 2 * floor - z, z)
            paths.append(np.column_stack([x, y, z]))
    return paths


def range_depth_both_sides():
    y = np.linspace(-2000.0, 3000.0, 51)
    z = np.linspace(0.0, 120.0, 25)
    pts = grid_points([0.0], y, z)
    arr = image_field(pts)
    return vt.FieldResult(pressure=arr.pressure.reshape(1, 1, y.size, z.size),
                          delay_s=arr.delay_s.reshape(1, y.size, z.size),
                          amplitude=arr.amplitude.reshape(1, y.size, z.size),
                          frequency_hz=arr.frequency_hz, x_m=np.array([0.0]), y_m=y, z_m=z)


def test_no_ray_is_drawn_inside_solid_seabed():
    """Rays of one launch azimuth that bend across a seabed deepening in x:
    every drawn sample lies above the solid sediment's top edge, which is
    the deepest seabed under any drawn track at that range."""
    paths = ray_fan_paths(n_az=1, elevations=(-10.0, -4.0, 3.0, 8.0),
                          depth=lambda x, y: 100.0 + 0.05 * x)
    bent = [p * [40.0, 1.0, 1.0] for p in paths]  # a strong sideways bend, into deeper water
    for p in bent:  # refold in depth under the bent track
        floor = 100.0 + 0.05 * p[:, 0]
        p[:, 2] = np.minimum(p[:, 2] * floor / 100.0, floor)
    bed = vt.plane_seabed((-5e3, 5e3), (-5e3, 5e3), 100.0, slope_x=0.05)
    fig, ax = plt.subplots()
    plotting.plot_rays(bent, None, ax, source=(0.0, 0.0, 30.0), seabed=bed)
    top = next(line for line in ax.lines
               if line.get_color() == "black" and line.get_linestyle() == "-")
    r_top, z_top = (np.asarray(v, dtype=float) for v in top.get_data())
    for p in bent:
        r = np.hypot(p[:, 0], p[:, 1]) / 1000
        assert np.all(p[:, 2] <= np.interp(r, r_top, z_top) + 0.5)
    assert z_top.max() > 120.0  # the tracks reach deeper water than the launch bearing
    plt.close(fig)


@pytest.mark.parametrize("vmin,vmax,window", [
    (None, None, "window 30–80 dB (1st percentile + 50 dB)"),
    (40.0, 70.0, "window 40–70 dB (as given)"),
], ids=["percentile", "given"])
def test_slice_across_the_source_is_marked_and_the_window_labelled(vmin, vmax, window):
    res = range_depth_both_sides()
    sl = plotting.tl_slice(res, source=(0.0, 0.0, 30.0))
    assert sl["h_label"] == "y (km)" and sl["source_h"] == 0.0
    fig, ax = plt.subplots()
    image = plotting.plot_tl(res, ax, source=(0.0, 0.0, 30.0), vmin=vmin, vmax=vmax)
    assert image.colorbar.ax.get_ylabel() == f"TL (dB re 1 m)\n{window}"
    stars = [line for line in ax.lines if line.get_marker() == "*"]
    assert [tuple(line.get_xydata()[0]) for line in stars] == [(0.0, 30.0)]
    plt.close(fig)


def with_unreached(field, beyond_m=2000.0, nan_at=((0, 10, 3), (0, 11, 3))):
    """``field`` with every receiver farther than ``beyond_m`` along y
    unreached (zero pressure, infinite delay, as the engine leaves them) and
    a NaN pressure at ``nan_at``."""
    pressure, delay = field.pressure.copy(), field.delay_s.copy()
    far = np.abs(field.receiver_points()[..., 1]) > beyond_m
    pressure[:, far] = 0.0
    delay[far] = np.inf
    for index in nan_at:
        pressure[(0, *index)] = np.nan
    return dataclasses.replace(field, pressure=pressure, delay_s=delay)


def seamount_bed():
    """A seamount whose isobaths run close to the map's frame."""
    return vt.bathymetry_block(np.linspace(-5e3, 5e3, 41), np.linspace(-4e3, 4e3, 33),
                               lambda x, y: 1800.0 - 1400.0 * np.exp(-((x - 2500.0) ** 2
                                                                      + y ** 2) / 2.5e6))


def bathymetry_with_receivers():
    fig, ax = plt.subplots(figsize=(6.5, 5.5), layout="constrained")
    plotting.plot_bathymetry(seamount_bed(), ax, source=(-3000.0, 0.0, 50.0),
                             receivers=vt.grid_receivers(np.linspace(-2e3, 4e3, 7),
                                                         np.linspace(-3e3, 3e3, 7), [50.0]))
    return fig


def test_receivers_without_loss_get_their_own_colours_and_legend():
    res = with_unreached(range_depth_both_sides())
    fig, ax = plt.subplots()
    image = plotting.plot_tl(res, ax, source=(0.0, 0.0, 30.0))
    far = int(np.count_nonzero(np.abs(res.y_m) > 2000.0)) * res.z_m.size
    assert [t.get_text() for t in ax.get_legend().get_texts()] == [
        f"no beam arrived ({far})", "pressure is NaN (2)"]
    # The colour window ignores them: it comes from the reached receivers.
    assert image.get_clim() == plotting.default_tl_limits(
        range_depth_both_sides().transmission_loss()[0])
    plt.close(fig)


def test_isobath_labels_lie_wholly_inside_the_map(figure_style):
    fig = bathymetry_with_receivers()
    fig.canvas.draw()
    ax = fig.axes[0]
    box = ax.get_window_extent()
    labels = [t for t in ax.texts if t.get_text().endswith(" m")]
    assert len(labels) >= 3
    for text in labels:
        extent = text.get_window_extent()
        assert (box.x0 <= extent.x0 and extent.x1 <= box.x1 and box.y0 <= extent.y0
                and extent.y1 <= box.y1), text.get_text()
    plt.close(fig)


@pytest.mark.parametrize("receivers, kind, label", [
    (vt.grid_receivers([-1e3, 0.0, 1e3], [0.0, 2e3], [10.0, 50.0]), Rectangle,
     "receiver grid (3 × 2)"),
    (vt.grid_receivers([0.0], np.linspace(0.0, 3e3, 4), [10.0, 50.0]), PathCollection,
     "receivers (8)"),
    (vt.array_receivers([[0.0, 1e3, 10.0], [500.0, 1e3, 20.0]]), PathCollection,
     "receivers (2)"),
], ids=["grid-outline", "vertical-plane-as-a-line", "array-points"])
def test_bathymetry_map_shows_the_receiver_footprint(receivers, kind, label):
    fig, ax = plt.subplots()
    plotting.plot_bathymetry(seamount_bed(), ax, receivers=receivers)
    handles, labels = ax.get_legend_handles_labels()
    assert labels == [label] and isinstance(handles[0], kind)
    plt.close(fig)


FIGURES = {
    # A range–depth slice across the source over a sloping seabed: source
    # marker mid-slice, sediment under the slice, labelled colour window.
    "tl_range_depth": lambda: plotting.tl_figure(
        range_depth_both_sides(), sloping_config(vt.grid_receivers([0.0], [0.0, 1.0], [0.0]))),
    "array_plane_slice": lambda: plotting.tl_figure(
        image_field(plane_and_slice()),
        sloping_config(vt.array_receivers(plane_and_slice()))),
    "array_polar": lambda: plotting.tl_figure(
        image_field(vt.polar_points(np.linspace(250, 4000, 16), np.arange(0, 360, 20),
                                    np.linspace(0, 100, 11))),
        sloping_config(vt.grid_receivers([0.0], [0.0, 1.0], [0.0]))),
    # Receivers beyond 2 km on either side unreached, two NaN pressures: their
    # own colours and legend entries, not the quietest TL colour.
    "tl_unreached_nan": lambda: plotting.tl_figure(
        with_unreached(range_depth_both_sides()),
        sloping_config(vt.grid_receivers([0.0], [0.0, 1.0], [0.0]))),
    # TL against range at two depths: gaps and marks where no beam arrived.
    "tl_lines": lambda: plotting.tl_lines_figure(
        with_unreached(range_depth_both_sides(), nan_at=()),
        sloping_config(vt.grid_receivers([0.0], [0.0, 1.0], [0.0])), depths_m=[10.0, 80.0]),
    # Isobath labels inside the frame, the receivers' footprint.
    "bathymetry_receivers": bathymetry_with_receivers,
    "rays_sloping_seabed": lambda: plotting.rays_figure(
        ray_fan_paths(), sloping_config(vt.grid_receivers([0.0], [0.0, 1.0], [0.0]),
                                        slope_y=0.0)),
}


@pytest.mark.parametrize("name", list(FIGURES), ids=list(FIGURES))
def test_figure_matches_baseline(name, figure_style, tmp_path):
    fig = FIGURES[name]()
    actual = tmp_path / f"{name}.png"
    fig.savefig(actual, dpi=DPI)
    plt.close(fig)
    baseline = BASELINES / f"{name}.png"
    if os.environ.get("VELM_UPDATE_BASELINES"):
        shutil.copyfile(actual, baseline)
    failure = compare_images(str(baseline), str(actual), tol=TOLERANCE_RMS)
    assert failure is None, failure
