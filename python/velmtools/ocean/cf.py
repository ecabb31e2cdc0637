"""Reading what a CF-convention dataset says about its variables: which
coordinate is longitude, latitude, x, y or depth, which way is positive, in
which units. Every failure names the dataset (its file when it came from
one) and the variable, with the attribute that would settle it."""

from __future__ import annotations

from typing import Any, Iterable

import numpy as np

# Length units to metres; CF writes units as UDUNITS strings.
_METRES = {"m": 1.0, "meter": 1.0, "meters": 1.0, "metre": 1.0, "metres": 1.0,
           "km": 1000.0, "kilometer": 1000.0, "kilometers": 1000.0, "kilometre": 1000.0,
           "kilometres": 1000.0}

_LON_NAMES = ("lon", "longitude", "x_lon", "nav_lon")
_LAT_NAMES = ("lat", "latitude", "y_lat", "nav_lat")


def where(data: Any) -> str:
    """The dataset's file when it was opened from one, for messages."""
    source = getattr(data, "encoding", {}).get("source")
    return f"{source}: " if source else ""


def attr(var: Any, key: str) -> str:
    return str(var.attrs.get(key, "")).strip().lower()


def find(data: Any, standard_names: Iterable[str], names: Iterable[str],
         units: Iterable[str] = ()) -> str | None:
    """The name of the variable or coordinate of ``data`` that CF metadata
    marks as one of ``standard_names`` (or ``units``), else the first whose
    name (case-insensitive) is one of ``names``; None when there is none."""
    variables = {**dict(data.coords), **(dict(data.data_vars) if hasattr(data, "data_vars")
                                         else {})}
    standard = set(standard_names)
    unit_set = set(units)
    for name, var in variables.items():
        if attr(var, "standard_name") in standard or (unit_set and attr(var, "units") in unit_set):
            return str(name)
    lowered = {str(name).lower(): str(name) for name in variables}
    for name in names:
        if name in lowered:
            return lowered[name]
    return None


def find_lonlat(data: Any) -> tuple[str, str] | None:
    """The names of the longitude and latitude coordinates, or None."""
    lon = find(data, ("longitude",), _LON_NAMES, ("degrees_east", "degree_east", "degree_e"))
    lat = find(data, ("latitude",), _LAT_NAMES, ("degrees_north", "degree_north", "degree_n"))
    return (lon, lat) if lon and lat else None


def metres(var: Any, what: str, data: Any) -> float:
    """The factor that turns ``var``'s values into metres (a variable
    without units is taken as metres)."""
    unit = attr(var, "units")
    if not unit:
        return 1.0
    if unit not in _METRES:
        raise ValueError(f"{where(data)}{what} '{var.name}' has units '{var.attrs['units']}'; "
                         f"velmtools reads lengths in {', '.join(sorted(set(_METRES)))}")
    return _METRES[unit]


def sorted_axis(values: Any, name: str, data: Any) -> np.ndarray:
    axis = np.asarray(values, dtype=np.float64)
    if axis.ndim != 1 or axis.size < 2 or np.any(np.diff(axis) <= 0):
        raise ValueError(f"{where(data)}coordinate '{name}' must be one-dimensional and "
                         "strictly monotonic with at least two values")
    return axis
