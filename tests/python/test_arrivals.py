"""Arrival lists of whole runs against image sources.

In isovelocity water with one flat boundary in reach, every receiver hears
exactly two paths: the direct one and the image in the boundary, with delays
R/c and amplitudes e^{ikR}/R times the reflection coefficient (-1 at the
pressure-release surface, +1 at a rigid seabed). The environments are those
of the whole-run physics tests.
"""

import warnings

import numpy as np
import pytest

import velm
from test_arrival_tools import hann_ping
from test_physics import C, isovelocity

vt = pytest.importorskip("velmtools")


def lloyd(max_arrivals=5):
    # Source 50 m and receivers 30 m below a pressure-release surface.
    ranges = np.linspace(150.0, 2500.0, 48)
    cfg = isovelocity(4e4, 50.0, 250.0, (-40, 20.01), ranges, 30.0)
    cfg["beam"]["max_arrivals"] = max_arrivals
    return cfg, ranges, np.hypot(ranges, 20.0), np.hypot(ranges, 80.0), (1, 0), -1.0


def rigid_seabed(max_arrivals=5):
    # Source 50 m and receivers 30 m above a rigid seabed 3 km deep.
    ranges = np.linspace(70.0, 2000.0, 48)
    cfg = isovelocity(3000.0, 2950.0, 200.0, (-15, 50.01), ranges, 2970.0,
                      bottom={"model": "rigid"})
    cfg["beam"]["max_arrivals"] = max_arrivals
    return cfg, ranges, np.hypot(ranges, 20.0), np.hypot(ranges, 80.0), (0, 1), 1.0


CASES = [lloyd, rigid_seabed]
IDS = ["lloyds-mirror", "rigid-seabed"]


@pytest.fixture(scope="module", params=CASES, ids=IDS)
def run(request):
    cfg, ranges, r1, r2, image_bounces, reflection = request.param()
    return velm.run_simulation(cfg), r1, r2, image_bounces, reflection, cfg


def test_image_paths_with_their_delays_amplitudes_and_bounces(run):
    result, r1, r2, image_bounces, reflection, _ = run
    arr = vt.Arrivals.from_dict(result)
    assert list(arr.count) == [2] * r1.size
    direct, image = slice(0, None, 2), slice(1, None, 2)  # ordered by delay
    # Delays R/c: the magnitude-weighted foot points of the neighbouring
    # beams lie within 1e-4 of it.
    np.testing.assert_allclose(arr.delay_s[direct], r1 / C, rtol=1e-4)
    np.testing.assert_allclose(arr.delay_s[image], r2 / C, rtol=1e-4)
    assert list(zip(arr.surface_bounces[direct], arr.bottom_bounces[direct])) == [(0, 0)] * r1.size
    assert list(zip(arr.surface_bounces[image], arr.bottom_bounces[image])) == \
        [image_bounces] * r1.size
    # Delay-free amplitudes: 1/R and (reflection sign)/R, within the beam
    # sum's 0.3 dB and 0.15 rad.
    a = arr.baseband(0)
    for got, expected in ((a[direct], 1.0 / r1), (a[image], reflection / r2)):
        assert np.abs(20 * np.log10(np.abs(got) / np.abs(expected))).max() < 0.3
        assert np.abs(np.angle(got / expected)).max() < 0.15
    # Departure angles point at the receiver (direct) and at its image.
    np.testing.assert_allclose(arr.launch_azimuth_deg, 0.0, atol=0.05)
    frame = vt.arrivals_frame(result)
    assert list(frame.arrival_number) == [0, 1] * r1.size


def test_arrivals_sum_to_the_coherent_pressure(run):
    # The arrivals of a receiver hold every beam contribution it received,
    # summed in another order than the pressure: they agree to float rounding,
    # 1e-5 of the direct path's amplitude.
    result, r1, *_ = run
    arr = vt.Arrivals.from_dict(result)
    field = vt.FieldResult.from_dict(result)
    np.testing.assert_allclose(arr.pressure()[0], field.pressure.reshape(-1), rtol=0,
                               atol=1e-5 / r1.min())


@pytest.mark.parametrize("case", CASES, ids=IDS)
def test_absorption_decays_each_path_over_its_length_and_arrivals_still_sum(case):
    # Thorp's water, 0.0693 dB/km at 1 kHz and 1.190 dB/km at 10 kHz: each
    # path family's arrivals lose alpha R over their own path (R1 direct, R2
    # via the image), and they sum to the pressure, which takes the same
    # attenuated terms. Up to 3 dB over the longest image path; the foot
    # points of one path's beams lie within a metre of R (< 0.001 dB).
    cfg, ranges, r1, r2, image_bounces, _ = case(max_arrivals=20)
    cfg["source"]["freq_hz"] = [1000.0, 10000.0]
    plain = vt.Arrivals.from_dict(velm.run_simulation(cfg))
    cfg["ssp"]["absorption"] = {"model": "thorp"}
    result = velm.run_simulation(cfg)
    absorbed = vt.Arrivals.from_dict(result)
    pressure = vt.FieldResult.from_dict(result).pressure.reshape(2, -1)
    np.testing.assert_allclose(absorbed.pressure(), pressure, rtol=0, atol=1e-5 / r1.min())

    def family_sum(arr, bounces):
        out = np.zeros((2, ranges.size), dtype=complex)
        mine = (arr.surface_bounces == bounces[0]) & (arr.bottom_bounces == bounces[1])
        np.add.at(out, (slice(None), arr.receiver_of_arrival()[mine]), arr.amplitude[:, mine])
        return out

    db_per_km = np.array([[0.0693290], [1.189830]])
    for bounces, path_m in (((0, 0), r1), (image_bounces, r2)):
        ratio = family_sum(absorbed, bounces) / family_sum(plain, bounces)
        np.testing.assert_allclose(20 * np.log10(np.abs(ratio)), -db_per_km * path_m / 1000.0,
                                   rtol=0, atol=2e-3)
        assert np.abs(np.angle(ratio)).max() < 1e-3


def test_impulse_response_peaks_at_the_image_delays(run):
    result, r1, r2, *_ = run
    fs = 20_000.0
    frame = vt.arrivals_frame(result)
    for receiver in (5, 40):
        ir = vt.impulse_response(frame[frame.receiver == receiver], fs, abs_time=True)
        peaks = np.argsort(np.abs(ir))[::-1]
        strongest = sorted(peaks[:1].tolist() + [p for p in peaks if abs(p - peaks[0]) > 2][:1])
        expected = np.round(np.array([r1[receiver], r2[receiver]]) / C * fs)
        assert np.abs(np.array(strongest) - expected).max() <= 1


def test_fan_blocks_merge_into_the_whole_run(run):
    # Blocks cut the fan between rays of one eigenray's neighbourhood; their
    # merged lists hold the same paths as one run, with sums equal to
    # rounding.
    result, r1, *_, cfg = run
    n_rays = len(cfg["source"]["launch_elev_deg"]) * len(cfg["source"]["launch_azim_deg"])
    blocks = [velm.run_fan_block(cfg, start, stop) for start, stop in vt.fan_blocks(n_rays, 3)]
    merged = blocks[0]
    for block in blocks[1:]:
        merged = vt.merge_results(merged, block)
    whole, parts = vt.Arrivals.from_dict(result), vt.Arrivals.from_dict(merged)
    assert list(parts.count) == list(whole.count)
    assert list(parts.surface_bounces) == list(whole.surface_bounces)
    assert list(parts.bottom_bounces) == list(whole.bottom_bounces)
    np.testing.assert_allclose(parts.delay_s, whole.delay_s, rtol=1e-6)
    np.testing.assert_allclose(parts.amplitude, whole.amplitude, rtol=0, atol=1e-5 / r1.min())


def test_without_the_key_there_are_no_arrivals(tiny_config):
    assert "arrivals" not in velm.run_simulation(tiny_config)
    tiny_config["beam"]["max_arrivals"] = 0
    assert "arrivals" not in velm.run_simulation(tiny_config)


def test_limit_keeps_the_stronger_path():
    cfg, ranges, r1, r2, *_ = lloyd(max_arrivals=1)
    arr = vt.Arrivals.from_dict(velm.run_simulation(cfg))
    assert list(arr.count) == [1] * ranges.size
    # Each receiver keeps one of its two paths; out to 250 m, where the direct
    # path is at least 0.4 dB the louder, that one.
    kept_direct = np.abs(arr.delay_s - r1 / C) < 1e-4 * r1 / C
    kept_image = np.abs(arr.delay_s - r2 / C) < 1e-4 * r2 / C
    assert np.all(kept_direct | kept_image)
    assert np.all(kept_direct[ranges <= 250.0])
    assert arr.max_arrivals == 1
    assert arr.delay_tolerance_s == pytest.approx(1.0 / (4 * 250.0))


def test_received_ping_is_the_sum_of_the_two_image_echoes(run):
    """The real signal of a ping at the run frequency against the closed form
    of the two paths, s(t - R1/c)/R1 + ρ s(t - R2/c)/R2 (ρ = -1 at the
    surface, +1 at the rigid seabed), at a receiver where the echoes overlap
    and at one where they arrive apart. The beam sum's amplitudes (0.3 dB,
    0.15 rad) bound the difference."""
    result, r1, r2, _, reflection, cfg = run
    f = cfg["source"]["freq_hz"][0]
    fs = 32.0 * f
    envelope, _, _ = hann_ping(np.arange(int(8 * fs / f) + 1) / fs, 8, f)
    frame = vt.arrivals_frame(result)
    for k in (0, r1.size - 1):
        got = vt.received_signal(frame[frame.receiver == k], envelope, fs, carrier_hz=f,
                                 abs_time=True)
        t = np.arange(got.size) / fs
        expected = (hann_ping(t - r1[k] / C, 8, f)[1] / r1[k]
                    + reflection * hann_ping(t - r2[k] / C, 8, f)[1] / r2[k])
        assert np.linalg.norm(got - expected) < 0.1 * np.linalg.norm(expected), k


def test_velmtools_run_keeps_the_arrivals(run):
    # The FieldResult of velmtools.run holds the run's arrival lists, which
    # the arrival tools take directly (runs repeat bit for bit).
    result, *_, cfg = run
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vt.VelmtoolsWarning)
        res = vt.run(cfg)
    assert res.arrivals is not None
    assert vt.arrivals_frame(res).equals(vt.arrivals_frame(result))


def waveguide_images(r, zr, zs, depth, fan_limit_deg):
    # Image sources of a pressure-release surface over a rigid seabed: the
    # receiver's images at 2jD +- zr, seen from the source along straight
    # lines that cross a mirrored surface (z = 2kD) or seabed (z = (2k+1)D)
    # once per reflection. Each path: (surface, bottom) bounces, launch
    # elevation (deg, positive down), delay R/c and amplitude (-1)^s e^{ikR}/R
    # without its delay's phase. Only paths the fan launches.
    paths = []
    for j in range(-60, 61):
        for z_image in (2 * j * depth + zr, 2 * j * depth - zr):
            low, high = sorted((zs, z_image))
            crossed = [k for k in range(int(low // depth) - 1, int(high // depth) + 2)
                       if low < k * depth < high]
            surface = sum(1 for k in crossed if k % 2 == 0)
            elevation = np.degrees(np.arctan2(z_image - zs, r))
            if abs(elevation) <= fan_limit_deg:
                length = np.hypot(r, z_image - zs)
                paths.append(((surface, len(crossed) - surface), elevation, length / C,
                              (-1) ** surface / length))
    return paths


def test_rigid_waveguide_lists_the_strongest_image_paths_whatever_the_launch_order():
    # Isovelocity water 200 m deep, pressure-release surface, rigid seabed,
    # source 25 m, 200 Hz, 0.25 degree fan with paraxial time, max_arrivals 8.
    # Dozens of image paths of nearly equal strength reach every receiver; the
    # eight strongest of the finished sums must remain. A list that gave up
    # partial sums while full dropped the direct path at 2 and 4 km and read
    # others 2-4 dB low. Where a path leaves the source more than four fan
    # spacings from every other and the receiver lies four beam widths
    # (R times the spacing) inside both boundaries, a listed arrival of its
    # family matches the image within 0.5 dB and 0.15 rad at its delay; every
    # listed arrival, including those of the receivers 10 m deep, where beams
    # reach across the surface, belongs to an image path of its family.
    depth, zs, spacing = 200.0, 25.0, 0.25
    ranges, depths = [500.0, 1000.0, 2000.0, 4000.0], [10.0, 40.0, 100.0]
    cfg = isovelocity(depth, zs, 200.0, (-60, 60.01), ranges, depths[0],
                      bottom={"model": "rigid"})
    cfg["source"]["launch_azim_deg"] = list(np.arange(-1.25, 1.26, spacing))
    cfg["receivers"]["z_rcvr_m"] = depths
    cfg["beam"].update(max_arrivals=8, paraxial_time=True)
    arr = vt.Arrivals.from_dict(velm.run_simulation(cfg))
    assert list(arr.count) == [8] * (len(ranges) * len(depths))
    a = arr.baseband(0)
    compared = 0
    for receiver, (r, zr) in enumerate((r, z) for r in ranges for z in depths):
        paths = waveguide_images(r, zr, zs, depth, 60.0)
        listed = range(arr.offset[receiver], arr.offset[receiver + 1])
        families = [(int(arr.surface_bounces[i]), int(arr.bottom_bounces[i])) for i in listed]
        for i, family in zip(listed, families):
            assert any(p[0] == family and abs(p[2] - arr.delay_s[i]) < 1e-3 for p in paths), \
                (r, zr, family, arr.delay_s[i])
        # Paths clearly among the eight strongest (1 dB above the ninth; the
        # beam sum may rank near-equal ones either way) are listed.
        ninth = sorted([0.0] + [abs(p[3]) for p in paths])[-9]
        for family, elevation, delay, amplitude in paths:
            apart = all(abs(elevation - p[1]) > 4 * spacing for p in paths if p[1] != elevation)
            width = delay * C * np.radians(spacing)
            if not apart or min(zr, depth - zr) < 4 * width:
                continue
            match = [i for i, f in zip(listed, families)
                     if f == family and abs(arr.delay_s[i] - delay) < 1e-4 * delay]
            if abs(amplitude) > ninth * 10 ** (1 / 20):
                assert len(match) == 1, (r, zr, family, delay)
            for i in match:
                ratio = a[i] / amplitude
                assert abs(20 * np.log10(abs(ratio))) < 0.5 and abs(np.angle(ratio)) < 0.15, \
                    (r, zr, family, ratio)
                compared += 1
    assert compared >= 40


def test_an_image_across_the_surface_just_left_is_the_path_without_that_reflection():
    # Receivers 10 m deep, within a beam width of the surface at 1-4 km: a
    # beam that has just left the surface reaches them through its image
    # there, which is the incident beam carried on. Labelled with one surface
    # bounce more, it listed a family "2 surface bounces" (which no path has)
    # at the direct path's delay, 14 dB below 1/R at 2 km. Every arrival
    # within 30 dB of 1/R belongs to an image path of its family.
    ranges = [1000.0, 2000.0, 4000.0]
    cfg = isovelocity(200.0, 25.0, 200.0, (-60, 60.01), ranges, 10.0, bottom={"model": "rigid"})
    cfg["source"]["launch_azim_deg"] = list(np.arange(-1.25, 1.26, 0.25))
    cfg["beam"].update(max_arrivals=40, paraxial_time=True)
    arr = vt.Arrivals.from_dict(velm.run_simulation(cfg))
    level_db = 20 * np.log10(np.abs(arr.baseband(0)) * np.repeat(ranges, arr.count))
    for receiver, r in enumerate(ranges):
        paths = waveguide_images(r, 10.0, 25.0, 200.0, 60.0)
        for i in range(arr.offset[receiver], arr.offset[receiver + 1]):
            family = (int(arr.surface_bounces[i]), int(arr.bottom_bounces[i]))
            if level_db[i] > -30.0:
                assert any(p[0] == family and abs(p[2] - arr.delay_s[i]) < 1e-3 for p in paths), \
                    (r, family, arr.delay_s[i], level_db[i])
