"""Configurations written with numpy: the plain values ``json.dumps`` takes.

``velm.run_simulation`` serialises its configuration with ``json.dumps``,
which rejects numpy arrays and numpy scalars; :func:`plain` turns them, and
anything else that exposes ``__array__`` (pandas Series and Index, xarray
DataArrays), into plain lists and numbers.
"""

from __future__ import annotations

from typing import Any, Mapping

import numpy as np


def plain(value: Any) -> Any:
    """A copy of ``value`` that ``json.dumps`` accepts as ``velm`` reads it.

    Parameters
    ----------
    value : object
        A configuration or any part of it. Mappings keep their keys; arrays
        and objects with ``__array__`` become flat lists (a multi-dimensional
        array in row-major order, so that a sound-speed array of shape
        (nx, ny, nz) gives ``c_m_s``); numpy scalars
        become Python numbers, booleans or strings; tuples become lists.
        Everything else is returned unchanged (so ``json.dumps`` still
        reports what it cannot convert).

    Returns
    -------
    object
        The converted copy. Numbers keep their values exactly: a float32
        becomes the Python float of the same value, which the engine reads
        back bit for bit.
    """
    if isinstance(value, (str, bytes, bool, int, float)) or value is None:
        return value
    if isinstance(value, Mapping):
        return {key: plain(item) for key, item in value.items()}
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, (list, tuple)):
        return [plain(item) for item in value]
    if hasattr(value, "__array__"):
        array = np.asarray(value)
        # Every list the module reads is flat; a multi-dimensional array is
        # taken in row-major order, the layout of c_m_s (x, y, z) and
        # z_bty_m (x, y).
        return plain(array.reshape(-1).tolist() if array.ndim > 1 else array.tolist())
    return value
