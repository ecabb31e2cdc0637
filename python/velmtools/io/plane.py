"""A velm result on a vertical plane through the source, as the range–depth
field the toolchain's 2-D files and tables hold."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Sequence

import numpy as np

from ..results import FieldResult


@dataclass(frozen=True)
class Plane:
    """The receivers of a grid with one x (a plane along y) or one y (along x).

    ranges_m     (Nr,) signed horizontal distance from the source along the plane
    depths_m     (Nz,)
    bearing_deg  direction of increasing range, from +x toward +y (the files'
                 bearing; 90 for a plane along +y)
    source_m     (x, y, z) of the source
    pressure     complex128 (F, Nz, Nr) in velm's convention e^{i(ωT − φ)}
    frequency_hz (F,)
    result       the whole result, for its arrival lists

    The flat receiver index of (range j, depth k) is ``j * Nz + k``.
    """

    ranges_m: np.ndarray
    depths_m: np.ndarray
    bearing_deg: float
    source_m: tuple[float, float, float]
    pressure: np.ndarray
    frequency_hz: np.ndarray
    result: FieldResult


def plane(result: FieldResult | Any, source_position: Sequence[float]) -> Plane:
    """The range–depth plane of a grid ``result`` whose receivers have one
    x or one y; ``source_position`` is the run's ``source.position``."""
    res = result if isinstance(result, FieldResult) else FieldResult.from_dict(result)
    if not res.is_grid or res.x_m is None or res.y_m is None or res.z_m is None:
        raise ValueError("a range-depth plane needs grid receivers (config_type 'grid')")
    sx, sy, sz = (float(v) for v in source_position)
    if res.x_m.size == 1:
        ranges, bearing, p = res.y_m - sy, 90.0, res.pressure[:, 0, :, :]
    elif res.y_m.size == 1:
        ranges, bearing, p = res.x_m - sx, 0.0, res.pressure[:, :, 0, :]
    else:
        raise ValueError(f"a range-depth plane needs one x or one y; the receiver grid has "
                         f"{res.x_m.size} x {res.y_m.size}")
    return Plane(ranges_m=ranges, depths_m=res.z_m, bearing_deg=bearing,
                 source_m=(sx, sy, sz), pressure=p.transpose(0, 2, 1),
                 frequency_hz=res.frequency_hz, result=res)
