"""Arrival and transmission-loss tables in the shapes of the most used
Python front end of the toolchain (needs ``velm[pandas]``), so that code
written for it plots and post-processes velm's results unchanged.

Conventions are the files' (``docs/file-formats.md``): the complex arrival
amplitude and pressure are the conjugates of velm's (a delay τ carries
e^{−iωτ}); angles are degrees positive toward the seabed, as in velm;
lengths in metres, times in seconds.
"""

from __future__ import annotations

from typing import Any, Sequence

import numpy as np

from .._extras import require
from ..results import TL_MAX_DB, transmission_loss_db
from .arr import arrivals_file
from .plane import plane


def arrivals_table(result: Any, source_position: Sequence[float], freq_index: int = 0):
    """One row per arrival of a range–depth plane result (a grid with one x
    or one y, run with ``beam.max_arrivals``).

    Columns: tx_depth_ndx, rx_depth_ndx, rx_range_ndx, tx_depth, rx_depth,
    rx_range (m), arrival_number (0 = earliest at its receiver),
    arrival_amplitude (complex, delay-free, conj of velm's at run frequency
    ``freq_index``), time_of_arrival (s), angle_of_departure and
    angle_of_arrival (deg, positive toward the seabed), surface_bounces,
    bottom_bounces. Rows by receiver depth, then range, then arrival.
    """
    pd = require("pandas", "pandas", "arrivals_table")
    contents = arrivals_file(result, source_position, freq_index)
    counts = contents.count.ravel()
    depth_index, range_index = np.unravel_index(np.repeat(np.arange(counts.size), counts),
                                                contents.count.shape)
    first = np.repeat(np.cumsum(counts) - counts, counts)
    c = contents.columns
    return pd.DataFrame({
        "tx_depth_ndx": np.zeros(depth_index.size, np.int64),
        "rx_depth_ndx": depth_index, "rx_range_ndx": range_index,
        "tx_depth": np.full(depth_index.size, contents.sz_m[0]),
        "rx_depth": contents.rz_m[depth_index], "rx_range": contents.rr_m[range_index],
        "arrival_number": np.arange(depth_index.size) - first,
        "arrival_amplitude": c["amplitude"] * np.exp(1j * np.radians(c["phase_deg"])),
        "time_of_arrival": c["delay_s"],
        "angle_of_departure": c["source_angle_deg"], "angle_of_arrival": c["receiver_angle_deg"],
        "surface_bounces": c["top_bounces"], "bottom_bounces": c["bottom_bounces"],
    })


def tl_table(result: Any, source_position: Sequence[float], freq_index: int = 0,
             complex_pressure: bool = False, max_db: float = TL_MAX_DB):
    """A range–depth plane result as a DataFrame of receiver depth (index,
    m) by range (columns, m): transmission loss in dB re 1 m (receivers no
    beam reached read ``max_db``), or with ``complex_pressure`` the complex
    pressure in the files' convention (conj of velm's), for code that takes
    20 log10 |p| itself."""
    pd = require("pandas", "pandas", "tl_table")
    pl = plane(result, source_position)
    p = pl.pressure[freq_index]
    values = np.conj(p) if complex_pressure else transmission_loss_db(p, max_db)
    frame = pd.DataFrame(values, index=pd.Index(pl.depths_m, name="depth"),
                         columns=pd.Index(pl.ranges_m, name="range"))
    frame.attrs.update(frequency_hz=float(pl.frequency_hz[freq_index]))
    return frame
