"""Three isovelocity scenes whose fields are known, used to measure how the
error of a run depends on its launch spacing.

Each case builds its configuration for a given fan spacing (degrees, the same
in elevation and azimuth) and compares a run's pressure with its reference:

- ``free field``: source 15 km deep in a 30 km deep ocean (its surface and
  seabed images lie steeper than 80 degrees), 100 Hz, receivers
  in a cone of a few degrees around the source from 200 m to 5 km; reference
  e^{ikr}/r.
- ``Lloyd's mirror``: source at 50 m under a pressure-release surface, 100 Hz,
  receivers at 10-90 m from 500 m to 5 km in the plane x = 0; reference
  e^{ikR1}/R1 - e^{ikR2}/R2, compared away from interference nulls: where
  its level is within 10.5 dB (a factor 0.3) of the direct path's alone.
- ``shelf``: 100 m of water over a fluid seabed (1700 m/s, 1.5 g/cm^3, 0.5 dB
  per wavelength), otherwise as Lloyd's mirror; no closed form, so the
  reference is the paraxial run at ``SHELF_REFERENCE_SPACING_DEG``.

The fans reach five spacings past the farthest receiver direction: the round
window of the beam sum admits beams out to four spacings.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable

import numpy as np

from .config import (array_receivers, bathymetry_block, beam_block, fluid_bottom,
                     grid_receivers, make_config, source_block, ssp_block)

C_M_S = 1500.0
FREQ_HZ = 100.0
MAX_RANGE_M = 5000.0
SHELF_REFERENCE_SPACING_DEG = 0.125
FAN_MARGIN_SPACINGS = 5
WIDE_M = 2.0e5  # horizontal extent of the flat environment


def _fan(half_width_deg: float, spacing_deg: float) -> np.ndarray:
    """A fan symmetric about 0 covering +-half_width plus the beam margin,
    with 0 on the fan (whole multiples of the spacing)."""
    n = int(np.ceil(half_width_deg / spacing_deg)) + FAN_MARGIN_SPACINGS
    return spacing_deg * np.arange(-n, n + 1)


def _isovelocity(depth_m: float, bottom: dict[str, Any] | None) -> tuple[dict, dict]:
    ssp = ssp_block([0.0, max(depth_m, 1.0) * 1.01], [C_M_S, C_M_S], (-WIDE_M, WIDE_M),
                    (-WIDE_M, WIDE_M))
    return ssp, bathymetry_block((-WIDE_M, WIDE_M), (-WIDE_M, WIDE_M), depth_m,
                                 bottom_model=bottom)


@dataclass(frozen=True)
class ReferenceCase:
    name: str
    config: Callable[[float, bool], dict[str, Any]]  # (spacing_deg, paraxial) -> config
    reference: Callable[[], np.ndarray | None]  # None: use the finest paraxial run
    kept: Callable[[np.ndarray], np.ndarray]  # reference -> mask of compared receivers

    def errors_db(self, p: np.ndarray, reference: np.ndarray) -> np.ndarray:
        """|TL error| (dB) at the compared receivers."""
        keep = self.kept(reference)
        return np.abs(20.0 * np.log10(np.abs(p[keep]) / np.abs(reference[keep])))


# Free field -------------------------------------------------------------

_FF_DEPTH_M = 15_000.0
_FF_RANGES_M = np.linspace(200.0, MAX_RANGE_M, 25)
_FF_BEARINGS_DEG = np.array([-2.3, 0.9, 3.1])
_FF_ELEVATIONS_DEG = np.array([-2.7, 0.4, 2.2])


def _free_field_points() -> np.ndarray:
    b, e, r = np.meshgrid(np.radians(_FF_BEARINGS_DEG), np.radians(_FF_ELEVATIONS_DEG),
                          _FF_RANGES_M, indexing="ij")
    return np.stack([r * np.cos(e) * np.sin(b), r * np.cos(e) * np.cos(b),
                     _FF_DEPTH_M + r * np.sin(e)], axis=-1).reshape(-1, 3)


def _free_field_config(spacing_deg: float, paraxial: bool) -> dict[str, Any]:
    ssp, bty = _isovelocity(2.0 * _FF_DEPTH_M, None)
    fan = _fan(3.1, spacing_deg)
    return make_config(ssp, bty,
                       source_block((0.0, 0.0, _FF_DEPTH_M), [FREQ_HZ], fan, fan),
                       array_receivers(_free_field_points()),
                       beam_block(step_m=100.0, max_range_m=MAX_RANGE_M + 100.0,
                                  paraxial_time=paraxial))


def _free_field_reference() -> np.ndarray:
    r = np.linalg.norm(_free_field_points() - np.array([0.0, 0.0, _FF_DEPTH_M]), axis=1)
    k = 2.0 * np.pi * FREQ_HZ / C_M_S
    return np.exp(1j * k * r) / r


# Lloyd's mirror and the shelf: a range-depth plane along +y -------------

_PLANE_SOURCE_M = 50.0
_PLANE_RANGES_M = np.arange(500.0, MAX_RANGE_M + 1.0, 50.0)
_PLANE_DEPTHS_M = np.array([10.0, 30.0, 50.0, 70.0, 90.0])
_SHELF_DEPTH_M = 100.0
_SHELF_BOTTOM = fluid_bottom(1700.0, 1.5, 0.5)
# Steepest direct or surface-reflected path to the plane's receivers.
_LLOYD_HALF_WIDTH_DEG = float(np.degrees(np.arctan((90.0 + 50.0) / 500.0)))
# Beyond the seabed's critical grazing angle (28 degrees) paths lose most of
# their energy at every bounce.
_SHELF_HALF_WIDTH_DEG = 33.0


def _plane_config(depth_m: float, bottom: dict[str, Any] | None, half_width_deg: float
                  ) -> Callable[[float, bool], dict[str, Any]]:
    def build(spacing_deg: float, paraxial: bool) -> dict[str, Any]:
        ssp, bty = _isovelocity(depth_m, bottom)
        return make_config(ssp, bty,
                           source_block((0.0, 0.0, _PLANE_SOURCE_M), [FREQ_HZ],
                                        _fan(half_width_deg, spacing_deg),
                                        _fan(0.0, spacing_deg)),
                           grid_receivers([0.0], _PLANE_RANGES_M, _PLANE_DEPTHS_M),
                           beam_block(step_m=100.0, max_range_m=MAX_RANGE_M + 100.0,
                                      paraxial_time=paraxial))
    return build


def _lloyd_reference() -> np.ndarray:
    r, z = (a.ravel() for a in np.meshgrid(_PLANE_RANGES_M, _PLANE_DEPTHS_M, indexing="ij"))
    r1, r2 = np.hypot(r, z - _PLANE_SOURCE_M), np.hypot(r, z + _PLANE_SOURCE_M)
    k = 2.0 * np.pi * FREQ_HZ / C_M_S
    return np.exp(1j * k * r1) / r1 - np.exp(1j * k * r2) / r2


def _lloyd_kept(reference: np.ndarray) -> np.ndarray:
    r, z = (a.ravel() for a in np.meshgrid(_PLANE_RANGES_M, _PLANE_DEPTHS_M, indexing="ij"))
    return np.abs(reference) > 0.3 / np.hypot(r, z - _PLANE_SOURCE_M)


def _plane_kept(reference: np.ndarray) -> np.ndarray:
    """Receivers no deeper than 10 dB below the RMS level of their range:
    errors in an interference null grow without bound."""
    a = np.abs(reference).reshape(len(_PLANE_RANGES_M), len(_PLANE_DEPTHS_M))
    rms = np.sqrt(np.mean(a**2, axis=1, keepdims=True))
    return (a > 10.0 ** (-10.0 / 20.0) * rms).ravel()


def reference_cases() -> list[ReferenceCase]:
    """The free-field, Lloyd's-mirror and shelf cases, in that order."""
    return [
        ReferenceCase("free field", _free_field_config, _free_field_reference,
                      lambda ref: np.ones(ref.shape, dtype=bool)),
        ReferenceCase("Lloyd's mirror", _plane_config(1.0e5, None, _LLOYD_HALF_WIDTH_DEG),
                      _lloyd_reference, _lloyd_kept),
        ReferenceCase("shelf", _plane_config(_SHELF_DEPTH_M, _SHELF_BOTTOM,
                                             _SHELF_HALF_WIDTH_DEG),
                      lambda: None, _plane_kept),
    ]
