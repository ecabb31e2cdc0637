"""Arrival lists as the toolchain's ASCII arrivals file (``.arr``), 2-D.

The layout (``docs/file-formats.md``): '2D', the frequency, the source
depths, receiver depths and ranges (m), each as a count followed by the
values; then per source depth the largest number of arrivals at one
receiver and, receiver depth outer and range inner, each receiver's count
and one line per arrival: amplitude, phase (degrees), delay (s, real and
imaginary parts), launch and arrival angles (degrees, positive toward the
seabed) and the surface and bottom bounce counts.

The amplitude and phase are those of the delay-free arrival amplitude in
the files' convention, A e^{iφ} = conj(a) for velm's a (see
:meth:`velmtools.Arrivals.baseband`): the arrivals of a receiver sum to
its pressure p = Σ A e^{iφ} e^{−iωτ}, the conjugate of velm's.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any, Sequence

import numpy as np

from .listdirected import FormatError, ListDirected
from .plane import plane


@dataclass(frozen=True)
class ArrivalsFile:
    """The contents of a 2-D arrivals file (one source depth).

    freq_hz; sz_m (Nsz,); rz_m (Nrz,); rr_m (Nrr,)
    count      int (Nrz, Nrr) arrivals per receiver
    columns    per arrival, receivers in file order (depth outer, range
               inner): amplitude, phase_deg, delay_s, delay_imag_s,
               source_angle_deg, receiver_angle_deg (float64),
               top_bounces, bottom_bounces (int64)
    """

    freq_hz: float
    sz_m: np.ndarray
    rz_m: np.ndarray
    rr_m: np.ndarray
    count: np.ndarray
    columns: dict[str, np.ndarray]


COLUMNS = ("amplitude", "phase_deg", "delay_s", "delay_imag_s", "source_angle_deg",
           "receiver_angle_deg", "top_bounces", "bottom_bounces")


def arrivals_file(result: Any, source_position: Sequence[float], freq_index: int = 0
                  ) -> ArrivalsFile:
    """The arrival lists of a velm grid result on a range–depth plane, at
    run frequency ``freq_index``, as an arrivals file's contents."""
    pl = plane(result, source_position)
    arr = pl.result.arrivals
    if arr is None:
        raise ValueError("result: no 'arrivals' (run with beam.max_arrivals > 0)")
    nz, nr = pl.depths_m.size, pl.ranges_m.size
    flat = (np.arange(nr)[None, :] * nz + np.arange(nz)[:, None]).ravel()  # depth outer
    rows = np.concatenate([np.arange(int(arr.offset[r]), int(arr.offset[r + 1]))
                           for r in flat.tolist()]).astype(np.int64)
    amplitude = np.conj(arr.baseband(freq_index))[rows]
    columns = {
        "amplitude": np.abs(amplitude), "phase_deg": np.degrees(np.angle(amplitude)),
        "delay_s": arr.delay_s[rows], "delay_imag_s": np.zeros(rows.size),
        "source_angle_deg": arr.launch_elevation_deg[rows],
        "receiver_angle_deg": arr.arrival_elevation_deg[rows],
        "top_bounces": arr.surface_bounces[rows], "bottom_bounces": arr.bottom_bounces[rows]}
    return ArrivalsFile(freq_hz=float(pl.frequency_hz[freq_index]),
                        sz_m=np.array([pl.source_m[2]]), rz_m=pl.depths_m, rr_m=pl.ranges_m,
                        count=arr.count[flat].reshape(nz, nr), columns=columns)


def write_arr(path: str | os.PathLike, contents: ArrivalsFile) -> None:
    """Write ``contents`` as an ASCII arrivals file (every number in the
    shortest text that reads back to the same double)."""
    def line(values: Any) -> str:
        return " ".join(repr(float(v)) if isinstance(v, float) else str(v) for v in values)

    out = ["'2D'", line([contents.freq_hz])]
    for axis in (contents.sz_m, contents.rz_m, contents.rr_m):
        out.append(line([axis.size] + [float(v) for v in axis]))
    out.append(line([int(contents.count.max()) if contents.count.size else 0]))
    c = contents.columns
    start = 0
    for n in contents.count.ravel():
        out.append(str(int(n)))
        for i in range(start, start + int(n)):
            out.append(line([float(c[k][i]) for k in COLUMNS[:6]]
                            + [int(c["top_bounces"][i]), int(c["bottom_bounces"][i])]))
        start += int(n)
    with open(path, "w") as fh:
        fh.write("\n".join(out) + "\n")


def read_arr(path: str | os.PathLike) -> ArrivalsFile:
    """Read a 2-D arrivals file of the layout :func:`write_arr` writes."""
    f = ListDirected(path)
    kind, line = f.text("the dimension")
    if kind.strip().upper() != "2D":
        raise FormatError(f"{path}, line {line}: '{kind}': only 2-D arrivals files are read")
    (freq,) = f.numbers(1, "the frequency")
    axes = []
    for what in ("source depths", "receiver depths", "receiver ranges"):
        record = f.read_line(what)
        values = [f.number(v, what) for v in record.values]
        if not values or len(values) != int(values[0]) + 1:
            raise FormatError(f"{path}, line {record.line}: {what}: a count and that many "
                              "values")
        axes.append(np.array(values[1:]))
    f.numbers(1, "the largest number of arrivals")
    counts, rows = [], []
    for _ in range(axes[1].size * axes[2].size):
        (n,) = f.numbers(1, "the number of arrivals")
        counts.append(int(n))
        rows += [f.numbers(len(COLUMNS), "an arrival") for _ in range(int(n))]
    table = np.array(rows, np.float64).reshape(-1, len(COLUMNS))
    columns = {k: table[:, i] for i, k in enumerate(COLUMNS)}
    for k in ("top_bounces", "bottom_bounces"):
        columns[k] = columns[k].astype(np.int64)
    return ArrivalsFile(freq_hz=freq, sz_m=axes[0], rz_m=axes[1], rr_m=axes[2],
                        count=np.array(counts).reshape(axes[1].size, axes[2].size),
                        columns=columns)
