"""Whole runs against closed forms: free field, Lloyd's mirror, seabed images.

The water is isovelocity, so every arrival is a straight ray and the exact
field is a sum of image sources e^{ikR}/R (phase convention e^{i(wT - phi)}).
The Gaussian-beam sum reproduces it to about 0.2 dB and 0.1 rad with a 0.25
degree fan; the residual comes from the beam cut-off at |xi1| + |xi2| = 4
(about 1 % of the Gaussian weight) and from the real-valued beam, whose
off-axis contributions carry the travel time of their foot point.
"""

import numpy as np
import pytest

import velm

C = 1500.0
FAN_STEP_DEG = 0.25
WIDE = 5e4  # horizontal extent of the flat environment (m)


def isovelocity(depth, source_z, freq, elevations, ranges, receiver_z, bottom=None, max_range=None):
    bathymetry = {"x_bty_m": [-WIDE, WIDE], "y_bty_m": [-WIDE, WIDE], "z_bty_m": [depth] * 4}
    if bottom is not None:
        bathymetry["bottom_model"] = bottom
    return {
        "ssp": {"x_ssp_m": [-WIDE, WIDE], "y_ssp_m": [-WIDE, WIDE], "z_ssp_m": [0.0, WIDE],
                "c_m_s": [C] * 8},
        "bathymetry": bathymetry,
        "source": {"position": [0.0, 0.0, source_z], "freq_hz": [freq],
                   "launch_elev_deg": list(np.arange(*elevations, FAN_STEP_DEG)),
                   "launch_azim_deg": list(np.arange(-3.0, 3.01, FAN_STEP_DEG))},
        "receivers": {"config_type": "grid", "x_rcvr_m": [0.0], "y_rcvr_m": list(ranges),
                      "z_rcvr_m": [receiver_z]},
        "beam": {"step_m": 10.0, "max_steps": 10000,
                 "max_range_m": max_range or float(ranges[-1]) + 100.0},
    }


def pressure(cfg):
    field = velm.run_simulation(cfg)["pressure_field"]
    p = np.array(field["pressure_re"]) + 1j * np.array(field["pressure_im"])
    return p, np.array(field["delay_s"])


def assert_matches(p, reference, direct_amplitude, db_tol, phase_tol):
    # Compare where the exact field is not in a deep interference null, where
    # any small error in either path is magnified without bound.
    away = np.abs(reference) > 0.3 * direct_amplitude
    assert away.sum() > 0.8 * len(p)
    error_db = np.abs(20 * np.log10(np.abs(p[away]) / np.abs(reference[away])))
    assert error_db.max() < db_tol
    assert np.abs(np.angle(p[away] / reference[away])).max() < phase_tol


def test_free_field_spreading_and_travel_time():
    # Source and receivers 5 km below the surface and above the seabed, fan
    # narrow enough that no ray reaches either within the run.
    ranges = np.linspace(207.0, 4007.0, 40)  # off the 10 m step samples of the axis ray
    cfg = isovelocity(2e4, 5000.0, 50.0, (-20, 20.01), ranges, 5000.0)
    p, delay = pressure(cfg)
    tl_error = -20 * np.log10(np.abs(p)) - 20 * np.log10(ranges)
    assert np.abs(tl_error).max() < 0.25  # dB
    assert np.abs(np.angle(p * np.exp(-1j * 2 * np.pi * 50.0 * ranges / C))).max() < 0.05
    # The first arrival is the axis beam or a neighbour whose foot point lies
    # at r cos(delta) along it: never later than r / c, and within 5e-4 of it.
    assert np.all(delay <= ranges / C * (1 + 1e-6))
    assert np.all(delay >= ranges / C * (1 - 5e-4))


def test_lloyds_mirror():
    # Pressure-release surface: p = e^{ikR1}/R1 - e^{ikR2}/R2, with nulls where
    # k (R2 - R1) is a multiple of 2 pi (about 1000 m / m for these depths).
    zs, zr, freq = 50.0, 30.0, 500.0
    k = 2 * np.pi * freq / C
    ranges = np.linspace(150.0, 2500.0, 400)
    p, _ = pressure(isovelocity(4e4, zs, freq, (-40, 20.01), ranges, zr))
    r1, r2 = np.hypot(ranges, zr - zs), np.hypot(ranges, zr + zs)
    reference = np.exp(1j * k * r1) / r1 - np.exp(1j * k * r2) / r2
    assert_matches(p, reference, 1 / r1, db_tol=0.3, phase_tol=0.15)

    def nulls(a):
        return [i for i in range(1, len(a) - 1) if a[i] < a[i - 1] and a[i] < a[i + 1]
                and a[i] * ranges[i] < 0.3]

    assert nulls(np.abs(p)) == nulls(np.abs(reference))
    assert len(nulls(np.abs(reference))) >= 5


def rayleigh(grazing, freq, cp, rho_b, attenuation):
    # Fluid-fluid plane-wave coefficient for e^{+ikR} waves: the transmitted
    # vertical wavenumber has Im >= 0 (decays into the seabed), so beyond the
    # critical angle |R| = 1 with a phase; attenuation enters as Im k_b.
    k = 2 * np.pi * freq / C
    kb = 2 * np.pi * freq / cp + 1j * attenuation * np.log(10) / 20 * freq / cp
    kzw = k * np.sin(grazing)
    kzb = np.sqrt(kb**2 - (k * np.cos(grazing)) ** 2 + 0j)
    return (rho_b * kzw - kzb) / (rho_b * kzw + kzb)


@pytest.mark.parametrize(
    "bottom, coefficient",
    [
        ({"model": "rigid"}, lambda g: np.ones_like(g)),
        ({"model": "acoustic", "compressional_speed_m_s": 1650.0, "density_g_cm3": 1.8},
         lambda g: rayleigh(g, 200.0, 1650.0, 1.8, 0.0)),
        ({"model": "acoustic", "compressional_speed_m_s": 1650.0, "density_g_cm3": 1.8,
          "compressional_attenuation_db_per_wavelength": 0.5},
         lambda g: rayleigh(g, 200.0, 1650.0, 1.8, 0.5)),
    ],
    ids=["rigid", "fluid", "lossy-fluid"],
)
def test_seabed_image_with_reflection_coefficient(bottom, coefficient):
    # Source and receivers 50 m and 30 m above a flat seabed 3 km deep, with
    # grazing angles from 2 to 49 degrees, across the 24.6 degree critical
    # angle of the fluid seabed; no ray reaches the surface within the run.
    depth, zs, zr, freq = 3000.0, 2950.0, 2970.0, 200.0
    k = 2 * np.pi * freq / C
    ranges = np.linspace(70.0, 2000.0, 300)
    p, _ = pressure(isovelocity(depth, zs, freq, (-15, 50.01), ranges, zr, bottom=bottom))
    height = 2 * depth - zs - zr
    r1, r2 = np.hypot(ranges, zr - zs), np.hypot(ranges, height)
    grazing = np.arctan2(height, ranges)
    reference = np.exp(1j * k * r1) / r1 + coefficient(grazing) * np.exp(1j * k * r2) / r2
    assert_matches(p, reference, 1 / r1, db_tol=0.3, phase_tol=0.1)


def test_receivers_near_a_45_degree_bounce_see_the_image_field():
    # Receivers between the source and a rigid seabed, within tens of metres
    # of where the rays meet it near 45 degrees: the segment that ends on the
    # seabed belongs to the incident beam and must be evaluated in its frame.
    # In the reflected frame the in-plane offset of these receivers nearly
    # vanishes and they got the on-axis amplitude (up to 12 dB too loud).
    depth, zs, freq = 3000.0, 2950.0, 200.0
    k = 2 * np.pi * freq / C
    ranges = np.arange(10.0, 150.0, 5.0)
    depths = np.arange(2955.0, 2999.0, 5.0)
    cfg = isovelocity(depth, zs, freq, (-89.9, 89.9), ranges, 0.0)
    cfg["receivers"]["z_rcvr_m"] = list(depths)
    p, _ = pressure(cfg)
    r, z = (a.ravel() for a in np.meshgrid(ranges, depths, indexing="ij"))
    r1, r2 = np.hypot(r, z - zs), np.hypot(r, 2 * depth - zs - z)
    reference = np.exp(1j * k * r1) / r1 + np.exp(1j * k * r2) / r2
    away = np.abs(reference) > 0.3 / r1
    error_db = 20 * np.log10(np.abs(p[away]) / np.abs(reference[away]))
    assert np.abs(error_db).max() < 1.0
