"""Transmission-loss fields as the toolchain's binary shade file (``.shd``).

The layout (``docs/file-formats.md``): fixed-length records of ``LRecl``
4-byte words, little-endian; ten header records, then one record of ``Nrr``
complex pressures (two float32 each) per frequency, bearing, source depth
and receiver depth. The pressure is the conjugate of velm's: the files'
phase convention carries a delay τ as e^{−iωτ} (time factor e^{+iωt}), velm's
as e^{+iωτ}. |p|, and so the transmission loss −20 log10 |p|, is the same.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any, Sequence

import numpy as np

from .listdirected import FormatError
from .plane import plane

HEADER_RECORDS = 10
TITLE_CHARS = 80
PLOT_TYPE_CHARS = 10
# The shortest record: the first one holds LRecl and the title (21 words),
# and readers of the format expect at least 41 words.
MIN_RECORD_WORDS = 41


@dataclass(frozen=True)
class ShadeField:
    """The contents of a shade file.

    pressure  complex64 (Nfreq, Ntheta, Nsz, Nrz, Nrr), the files' convention
    freq_hz   (Nfreq,); theta_deg (Ntheta,) bearings from +x toward +y;
    sx_m, sy_m (Nsx,), (Nsy,); sz_m (Nsz,); rz_m (Nrz,); rr_m (Nrr,)
    freq0_hz  the nominal frequency; atten the stabilising attenuation (0)
    """

    title: str
    plot_type: str
    freq_hz: np.ndarray
    theta_deg: np.ndarray
    sx_m: np.ndarray
    sy_m: np.ndarray
    sz_m: np.ndarray
    rz_m: np.ndarray
    rr_m: np.ndarray
    pressure: np.ndarray
    freq0_hz: float
    atten: float = 0.0


def shade_field(result: Any, source_position: Sequence[float], title: str = "velm") -> ShadeField:
    """The range–depth plane of a velm grid result (one x or one y) as a
    shade file's contents, pressure conjugated into the files' convention."""
    pl = plane(result, source_position)
    sx, sy, sz = pl.source_m
    freq = pl.frequency_hz
    pressure = np.conj(pl.pressure)[:, None, None, :, :].astype(np.complex64)
    return ShadeField(title=title, plot_type="rectilin", freq_hz=freq,
                      theta_deg=np.array([pl.bearing_deg]), sx_m=np.array([sx]),
                      sy_m=np.array([sy]), sz_m=np.array([sz]), rz_m=pl.depths_m,
                      rr_m=pl.ranges_m, pressure=pressure,
                      freq0_hz=float(freq[0]) if freq.size else 0.0)


def _record_words(field: ShadeField) -> int:
    n_freq, n_theta, n_sz, n_rz, n_rr = field.pressure.shape
    return max(MIN_RECORD_WORDS, 2 * n_freq, 2 * n_theta, 2 * field.sx_m.size,
               2 * field.sy_m.size, n_sz, n_rz, 2 * n_rr)


def write_shd(path: str | os.PathLike, field: ShadeField) -> None:
    """Write ``field`` as a shade file."""
    words = _record_words(field)
    n_freq, n_theta, n_sz, n_rz, n_rr = field.pressure.shape
    if (n_freq, n_theta, n_sz, n_rz, n_rr) != (field.freq_hz.size, field.theta_deg.size,
                                               field.sz_m.size, field.rz_m.size,
                                               field.rr_m.size):
        raise ValueError(f"shade field: pressure shape {field.pressure.shape} does not match "
                         "its axes")
    header = [
        np.array([words], "<i4").tobytes() + field.title.encode("ascii", "replace")
        .ljust(TITLE_CHARS)[:TITLE_CHARS],
        field.plot_type.encode("ascii").ljust(PLOT_TYPE_CHARS)[:PLOT_TYPE_CHARS],
        np.array([n_freq, n_theta, field.sx_m.size, field.sy_m.size, n_sz, n_rz, n_rr],
                 "<i4").tobytes() + np.array([field.freq0_hz, field.atten], "<f8").tobytes(),
        np.asarray(field.freq_hz, "<f8").tobytes(),
        np.asarray(field.theta_deg, "<f8").tobytes(),
        np.asarray(field.sx_m, "<f8").tobytes(),
        np.asarray(field.sy_m, "<f8").tobytes(),
        np.asarray(field.sz_m, "<f4").tobytes(),
        np.asarray(field.rz_m, "<f4").tobytes(),
        np.asarray(field.rr_m, "<f8").tobytes(),
    ]
    size = 4 * words
    rows = np.asarray(field.pressure, "<c8").reshape(-1, n_rr)
    with open(path, "wb") as fh:
        for record in header:
            fh.write(record.ljust(size, b"\0"))
        for row in rows:
            fh.write(row.tobytes().ljust(size, b"\0"))


def read_shd(path: str | os.PathLike) -> ShadeField:
    """Read a shade file of the layout :func:`write_shd` writes."""
    with open(path, "rb") as fh:
        data = fh.read()
    if len(data) < 4:
        raise FormatError(f"{path}: too short for a shade file")
    words = int(np.frombuffer(data, "<i4", 1)[0])
    size = 4 * words
    if words < 1 or len(data) % size:
        raise FormatError(f"{path}: record length {words} words does not divide the file's "
                          f"{len(data)} bytes")

    def record(k: int, dtype: str, count: int, offset: int = 0) -> np.ndarray:
        return np.frombuffer(data, dtype, count, k * size + offset)

    title = data[4:4 + TITLE_CHARS].decode("ascii", "replace").rstrip()
    plot_type = data[size:size + PLOT_TYPE_CHARS].decode("ascii", "replace").rstrip()
    n_freq, n_theta, n_sx, n_sy, n_sz, n_rz, n_rr = (int(v) for v in record(2, "<i4", 7))
    freq0, atten = record(2, "<f8", 2, 28)
    expected = (HEADER_RECORDS + n_freq * n_theta * n_sz * n_rz) * size
    if len(data) != expected:
        raise FormatError(f"{path}: {len(data)} bytes, the header's counts "
                          f"({n_freq}, {n_theta}, {n_sz}, {n_rz}, {n_rr}) need {expected}")
    start = HEADER_RECORDS * size
    rows = [np.frombuffer(data, "<c8", n_rr, start + k * size)
            for k in range(n_freq * n_theta * n_sz * n_rz)]
    pressure = (np.stack(rows) if rows else np.empty((0, n_rr), np.complex64))
    return ShadeField(
        title=title, plot_type=plot_type, freq_hz=record(3, "<f8", n_freq).copy(),
        theta_deg=record(4, "<f8", n_theta).copy(), sx_m=record(5, "<f8", n_sx).copy(),
        sy_m=record(6, "<f8", n_sy).copy(), sz_m=record(7, "<f4", n_sz).astype(np.float64),
        rz_m=record(8, "<f4", n_rz).astype(np.float64), rr_m=record(9, "<f8", n_rr).copy(),
        pressure=pressure.reshape(n_freq, n_theta, n_sz, n_rz, n_rr).astype(np.complex64),
        freq0_hz=float(freq0), atten=float(atten))
