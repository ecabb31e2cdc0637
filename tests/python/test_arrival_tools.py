"""velmtools arrival tools on synthetic results of the documented layout:
tables, impulse responses, transfer functions, eigenrays and plots."""

from __future__ import annotations

import dataclasses
import sys
from array import array
from pathlib import Path

import numpy as np
import pytest

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python"))  # test the source tree, not an installed copy

import velmtools as vt  # noqa: E402
from velmtools import arrival_plots  # noqa: E402

pd = pytest.importorskip("pandas")

FREQS = [100.0, 250.0]
# Receiver 0: three arrivals; receiver 1: none; receiver 2: one.
# (delay s, delay-free amplitude, surface, bottom, launch index)
ARRIVALS = [
    [(0.5, 0.01, 0, 0, 4), (0.5123, -0.008 + 0.001j, 1, 0, 2), (0.61, 0.004j, 1, 1, 0)],
    [],
    [(1.2, 0.003, 0, 1, 1)],
]
POINTS = [[0.0, 750.0, 40.0], [0.0, 900.0, 40.0], [0.0, 1800.0, 60.0]]


def synthetic_arrival_result(with_paths=False):
    """An array-mode result with arrival lists in the engine's compact
    containers; the pressure is the sum of the arrivals."""
    flat = [a for rows in ARRIVALS for a in rows]
    delay = np.array([a[0] for a in flat])
    base = np.array([a[1] for a in flat], dtype=complex)
    amp = np.array([base * np.exp(2j * np.pi * f * delay) for f in FREQS])  # (F, n)
    receiver = np.repeat(np.arange(len(ARRIVALS)), [len(r) for r in ARRIVALS])
    pressure = np.zeros((len(FREQS), len(ARRIVALS)), complex)
    np.add.at(pressure, (slice(None), receiver), amp)
    pf = {"receiver_positions_m": POINTS, "frequency_hz": FREQS,
          "shape": (len(FREQS), len(ARRIVALS), 1, 1),
          "pressure_re": list(pressure.real.ravel()), "pressure_im": list(pressure.imag.ravel()),
          "delay_s": [0.5, float("inf"), 1.2], "amplitude": [0.01, 0.0, 0.003]}
    f32 = lambda v: array("f", np.asarray(v, np.float32).tobytes())  # noqa: E731
    arrivals = {
        "max_arrivals": 5, "delay_tolerance_s": 0.001,
        "count": array("Q", [len(r) for r in ARRIVALS]),
        "delay_s": f32(delay),
        "amplitude_re": f32(amp.real.ravel()), "amplitude_im": f32(amp.imag.ravel()),
        "launch_elevation_deg": f32([10.0 * i for i in range(len(flat))]),
        "launch_azimuth_deg": f32([-5.0] * len(flat)),
        "arrival_elevation_deg": f32([-10.0 * i for i in range(len(flat))]),
        "arrival_azimuth_deg": f32([5.0] * len(flat)),
        "surface_bounces": array("I", [a[2] for a in flat]),
        "bottom_bounces": array("I", [a[3] for a in flat]),
        "launch_index": array("Q", [a[4] for a in flat]),
    }
    result = {"pressure_field": pf, "arrivals": arrivals}
    if with_paths:
        # Ray k runs along +y at depth 40 + k, one sample every 100 m.
        y = np.arange(0.0, 2001.0, 100.0)
        result = {"ray_paths": [[[0.0, v, 40.0 + k] for v in y] for k in range(5)], **result}
    return result


def receiver_rows(frame, receiver):
    return frame[frame.receiver == receiver]


def test_table_has_one_row_per_arrival_with_delay_free_amplitudes():
    frame = vt.arrivals_frame(synthetic_arrival_result(), freq_index=1)
    assert len(frame) == 4
    assert list(frame.receiver) == [0, 0, 0, 2]
    assert list(frame.arrival_number) == [0, 1, 2, 0]
    assert list(frame.ix) == [0, 0, 0, 2] and set(frame.iy) == set(frame.iz) == {0}
    np.testing.assert_allclose(frame[["x_m", "y_m", "z_m"]].to_numpy()[-1], POINTS[2])
    np.testing.assert_allclose(frame.time_of_arrival, [0.5, 0.5123, 0.61, 1.2], rtol=1e-7)
    expected = [a[1] for rows in ARRIVALS for a in rows]
    # float32 storage: the delay phase at 250 Hz is removed to ~1e-4 rad.
    np.testing.assert_allclose(frame.arrival_amplitude, expected, atol=2e-6)
    assert list(frame.surface_bounces) == [0, 1, 1, 0]
    assert list(frame.bottom_bounces) == [0, 0, 1, 1]
    assert list(frame.launch_index) == [4, 2, 0, 1]
    assert list(frame.angle_of_departure) == [0.0, 10.0, 20.0, 30.0]
    assert frame.attrs == {"frequency_hz": 250.0, "delay_tolerance_s": 0.001, "max_arrivals": 5}


def test_arrivals_rebuild_the_pressure():
    result = synthetic_arrival_result()
    arr = vt.Arrivals.from_dict(result)
    field = vt.FieldResult.from_dict(result)
    np.testing.assert_allclose(arr.pressure(), field.pressure.reshape(len(FREQS), -1), atol=1e-7)
    assert list(arr.count) == [3, 0, 1]


@pytest.mark.parametrize("key", ["delay_s", "amplitude_re", "launch_index", "count"])
def test_length_mismatch_names_the_key(key):
    result = synthetic_arrival_result()
    values = result["arrivals"][key]
    result["arrivals"][key] = values[:-1]
    with pytest.raises(ValueError, match="arrivals"):
        vt.Arrivals.from_dict(result)


def test_result_without_arrivals_says_how_to_ask_for_them():
    result = synthetic_arrival_result()
    del result["arrivals"]
    with pytest.raises(ValueError, match="max_arrivals"):
        vt.Arrivals.from_dict(result)


def test_missing_pandas_names_the_extra(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match=r"velm\[pandas\]"):
        vt.arrivals_frame(synthetic_arrival_result())


@pytest.mark.parametrize("approx", [True, False], ids=["nearest", "sinc"])
@pytest.mark.parametrize("abs_time", [False, True], ids=["relative", "absolute"])
def test_impulse_response_peaks_at_the_arrival_times(approx, abs_time):
    fs = 10_000.0
    rows = receiver_rows(vt.arrivals_frame(synthetic_arrival_result()), 0)
    ir = vt.impulse_response(rows, fs, abs_time=abs_time, approx=approx)
    t0 = 0.0 if abs_time else 0.5
    for delay, amplitude in zip(rows.time_of_arrival, rows.arrival_amplitude):
        k = int(round((delay - t0) * fs))
        low = max(k - 3, 0)
        assert np.argmax(np.abs(ir[low:k + 4])) == k - low
        # The sinc pulse of 0.5123 s (0.3 samples off the grid) peaks lower.
        np.testing.assert_allclose(ir[k], amplitude, rtol=0.2 if not approx else 1e-6)
    assert np.count_nonzero(np.abs(ir) > 1e-3) >= 3


def test_impulse_response_wants_one_receiver_and_a_positive_rate():
    frame = vt.arrivals_frame(synthetic_arrival_result())
    with pytest.raises(ValueError, match="2 receivers"):
        vt.impulse_response(frame, 1000.0)
    with pytest.raises(ValueError, match="fs"):
        vt.impulse_response(receiver_rows(frame, 2), 0.0)
    assert vt.impulse_response(receiver_rows(frame, 1), 1000.0).size == 0


def test_transfer_function_is_the_pressure_at_the_run_frequency():
    result = synthetic_arrival_result()
    field = vt.FieldResult.from_dict(result)
    for k, f in enumerate(FREQS):
        rows = receiver_rows(vt.arrivals_frame(result, freq_index=k), 0)
        h = vt.transfer_function(rows, [f, 0.0])
        np.testing.assert_allclose(h[0], field.pressure[k, 0, 0, 0], rtol=1e-5, atol=1e-8)
        np.testing.assert_allclose(h[1], rows.arrival_amplitude.sum(), rtol=1e-6)


def test_eigenrays_end_at_the_receiver():
    result = synthetic_arrival_result(with_paths=True)
    paths = vt.eigenrays(result, result, receiver=0)
    assert len(paths) == 3
    for path, ray in zip(paths, [4, 2, 0]):
        # Cut at the sample nearest y = 750 (700 or 800), then the receiver.
        assert path[0].tolist() == [0.0, 0.0, 40.0 + ray]
        assert path[-2, 1] in (700.0, 800.0)
        assert path[-1].tolist() == POINTS[0]
    with pytest.raises(ValueError, match="store_ray_paths"):
        vt.eigenrays(synthetic_arrival_result(), synthetic_arrival_result(), receiver=0)
    with pytest.raises(IndexError):
        vt.eigenrays(result, result, receiver=3)


def test_arrivals_plot_colours_stems_by_bounce_count():
    rows = receiver_rows(vt.arrivals_frame(synthetic_arrival_result()), 0)
    ax = arrival_plots.plot_arrivals(rows)
    stems = ax.collections[0]
    assert len(stems.get_segments()) == 3
    # Total bounces 0, 1, 2: three distinct colours.
    assert len({tuple(c) for c in stems.get_colors()}) == 3
    top = [seg[1][1] for seg in stems.get_segments()]
    np.testing.assert_allclose(top, 20 * np.log10([0.01, abs(-0.008 + 0.001j), 0.004]),
                               atol=1e-3)
    plt.close("all")


def test_eigenray_plot_draws_one_line_per_arrival():
    result = synthetic_arrival_result(with_paths=True)
    config = {"source": {"position": [0.0, 0.0, 40.0]},
              "bathymetry": {"x_bty_m": [-1e4, 1e4], "y_bty_m": [-1e4, 1e4],
                             "z_bty_m": [100.0] * 4}}
    ax = arrival_plots.plot_eigenrays(result, result, receiver=0, config=config)
    assert len([ln for ln in ax.lines if ln.get_marker() in ("None", "")]) == 3 + 1  # + seabed
    assert ax.get_ylim()[0] > ax.get_ylim()[1]  # depth down
    plt.close("all")


def test_field_result_keeps_the_arrivals_through_npz(tmp_path):
    """velmtools.run's FieldResult holds the arrival lists, so the arrival
    tools take it as they take the module's dictionary, and a saved result
    keeps them exactly."""
    result = synthetic_arrival_result(with_paths=True)
    res = vt.FieldResult.from_dict(result)
    assert res.arrivals is not None
    pd.testing.assert_frame_equal(vt.arrivals_frame(res), vt.arrivals_frame(result))
    res.save(tmp_path / "result.npz")
    back = vt.FieldResult.load(tmp_path / "result.npz")
    for key, value in res.arrivals.section().items():
        np.testing.assert_array_equal(back.arrivals.section()[key], value, err_msg=key)
    for got, expected in zip(vt.eigenrays(back, back, 0), vt.eigenrays(result, result, 0)):
        np.testing.assert_array_equal(got, expected)
    without = {"pressure_field": result["pressure_field"]}
    assert vt.FieldResult.from_dict(without).arrivals is None
    with pytest.raises(ValueError, match="max_arrivals"):
        vt.arrivals_frame(vt.FieldResult.from_dict(without))


@pytest.mark.parametrize("limit, message", [
    (3, "result: the arrival lists of 1 of 3 receivers are full (beam.max_arrivals = 3): "
        "weaker arrivals may have been dropped there"),
    (1, "result: the arrival lists of 2 of 3 receivers are full (beam.max_arrivals = 1)"),
    (5, None),
], ids=["one-full", "two-full", "none-full"])
def test_full_arrival_lists_are_counted(limit, message):
    result = synthetic_arrival_result()
    result["arrivals"]["max_arrivals"] = limit
    messages = vt.check_result(vt.FieldResult.from_dict(result))
    if message is None:
        assert messages == []
    else:
        assert len(messages) == 1 and messages[0].startswith(message), messages


def hann_ping(t, cycles, f):
    """A carrier of frequency f under a sin² envelope `cycles` periods long,
    zero outside; its Hilbert transform is the same envelope on the sine to
    within the envelope's slow variation (about 1e-3 here)."""
    length = cycles / f
    inside = (t >= 0.0) & (t <= length)
    envelope = np.where(inside, np.sin(np.pi * np.clip(t, 0.0, length) / length) ** 2, 0.0)
    return envelope, envelope * np.cos(2 * np.pi * f * t), envelope * np.sin(2 * np.pi * f * t)


def receiver_frame(delays, amplitudes):
    return pd.DataFrame({"time_of_arrival": delays, "arrival_amplitude": amplitudes})


@pytest.mark.parametrize("phase", [0.0, np.pi, np.pi / 2, -np.pi / 4],
                         ids=["direct", "surface-bounce", "caustic", "bottom-phase"])
def test_received_signal_shifts_the_carrier_by_the_arrival_phase(phase):
    """An arrival a = |a| e^{-iφ} at delay τ (in the pressure's e^{i(ωT - φ)})
    turns a ping g(t) cos(ωt) into |a| g(t - τ) cos(ω(t - τ) + φ): inverted by
    a surface bounce, in quadrature at a caustic, where the real part of the
    impulse response alone would give nothing. τ lies between samples."""
    f, fs, tau = 500.0, 16_000.0, 0.01234567
    envelope, _, _ = hann_ping(np.arange(int(10 * fs / f) + 1) / fs, 10, f)
    amplitude = 0.2 * np.exp(-1j * phase)
    got = vt.received_signal(receiver_frame([tau], [amplitude]), envelope, fs, carrier_hz=f,
                             abs_time=True)
    t = np.arange(got.size) / fs
    g, cos, sin = hann_ping(t - tau, 10, f)
    expected = 0.2 * (np.cos(phase) * cos - np.sin(phase) * sin)
    assert np.max(np.abs(got - expected)) < 2e-3 * 0.2


def test_received_signal_starts_at_the_first_arrival_and_wants_a_positive_rate():
    pulse = np.hanning(32)
    frame = receiver_frame([0.5, 0.5025], [1.0, -0.5])
    got = vt.received_signal(frame, pulse, 4000.0)
    assert got.size == pulse.size + 10
    np.testing.assert_allclose(got[:10], pulse[:10], atol=1e-9)
    np.testing.assert_allclose(got[10:32], pulse[10:] - 0.5 * pulse[:22], atol=1e-9)
    assert vt.received_signal(receiver_frame([], []), pulse, 4000.0).size == pulse.size
    with pytest.raises(ValueError, match="fs"):
        vt.received_signal(frame, pulse, 0.0)


def test_arrivals_figure_picks_the_busiest_and_loudest_receiver():
    """By default the figure shows the receiver with the most arrivals; of
    receivers with equally many, the loudest (arrivals that cancel, as at
    the pressure-release surface, make a poor example)."""
    arr = vt.FieldResult.from_dict(synthetic_arrival_result()).arrivals
    assert arrival_plots.busiest_receiver(arr) == 0  # three arrivals, the others fewer
    # Two arrivals each at receivers 0 and 2: 0.01 - 0.0099 against 0.003 + 0.001.
    tie = dataclasses.replace(arr, offset=np.array([0, 2, 2, 4]),
                              amplitude=np.array([[0.01, -0.0099, 0.003, 0.001]] * 2))
    assert arrival_plots.busiest_receiver(tie) == 2
    fig = arrival_plots.arrivals_figure(vt.FieldResult.from_dict(synthetic_arrival_result()))
    assert fig.axes[0].get_title() == "Arrivals at 100 Hz, receiver 0 (0, 0.75 km, 40 m)"
    plt.close(fig)
