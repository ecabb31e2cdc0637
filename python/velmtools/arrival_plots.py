"""Matplotlib figures of arrival lists: the arrival pattern of a receiver
(delay against level, coloured by bounce count) and its eigenrays drawn over
the environment. Import only where matplotlib is wanted."""

from __future__ import annotations

from typing import Any, Mapping

import numpy as np
import matplotlib.pyplot as plt
from matplotlib.colors import BoundaryNorm, ListedColormap

from .arrivals import Arrivals, as_arrivals, eigenrays
from .environment_plots import _seabed, _source_xyz
from .plotting import SEABED_COLOR, bounce_bins, ray_colorbar
from .results import FieldResult

# Levels more than this far below the strongest arrival sit on the floor of
# the arrivals plot instead of stretching its axis.
ARRIVAL_SPAN_DB = 60.0

def _bounce_value(surface: np.ndarray, bottom: np.ndarray, color_by: str) -> np.ndarray:
    if color_by not in ("total", "surface", "bottom"):
        raise ValueError(f"color_by must be total, surface or bottom, got {color_by!r}")
    return {"total": surface + bottom, "surface": surface, "bottom": bottom}[color_by]


def _bounce_colors(value: np.ndarray, max_bins: int = 8):
    edges, labels = bounce_bins(int(value.max()) if value.size else 0, max_bins)
    cmap = ListedColormap(plt.get_cmap("plasma")(np.linspace(0.0, 0.85, len(labels))))
    return BoundaryNorm(edges, cmap.N), cmap, edges, labels


def _colorbar(ax, norm, cmap, edges, labels, color_by):
    # The ray figures' bounce colour bar, fed the same bins.
    mappable = plt.cm.ScalarMappable(norm=norm, cmap=cmap)
    mappable.velm_bin_edges = edges  # type: ignore[attr-defined]
    mappable.velm_bin_labels = labels  # type: ignore[attr-defined]
    mappable.velm_color_by = color_by  # type: ignore[attr-defined]
    return ray_colorbar(ax.figure, mappable, ax)


def plot_arrivals(arrivals, ax: plt.Axes | None = None, color_by: str = "total",
                  abs_time: bool = True, span_db: float = ARRIVAL_SPAN_DB):
    """Stems of level (dB re 1 m, 20 log10 |a|) against delay for the rows
    of :func:`velmtools.arrivals_frame` of one receiver, coloured by bounce
    count ("total", "surface" or "bottom"). Delays are absolute, or relative
    to the earliest arrival without ``abs_time``. Returns the axes."""
    if len(arrivals) and arrivals["receiver"].nunique() > 1:
        raise ValueError("plot_arrivals draws one receiver; select it, for example "
                         "frame[frame.receiver == k]")
    freq = arrivals.attrs.get("frequency_hz") if hasattr(arrivals, "attrs") else None
    return _stems(ax, np.asarray(arrivals["time_of_arrival"], dtype=np.float64),
                  np.asarray(arrivals["arrival_amplitude"]),
                  np.asarray(arrivals["surface_bounces"]), np.asarray(arrivals["bottom_bounces"]),
                  freq, color_by, abs_time, span_db)


def _stems(ax: plt.Axes | None, delay: np.ndarray, amplitude: np.ndarray, surface: np.ndarray,
           bottom: np.ndarray, freq: float | None, color_by: str, abs_time: bool,
           span_db: float):
    if ax is None:
        _, ax = plt.subplots(figsize=(8, 4), layout="constrained")
    level = 20.0 * np.log10(np.maximum(np.abs(amplitude), 1e-300))
    value = _bounce_value(surface, bottom, color_by)
    norm, cmap, edges, labels = _bounce_colors(value)
    if delay.size:
        t = delay if abs_time else delay - np.min(delay)
        top = float(np.max(level))
        floor = top - span_db
        shown = np.maximum(level, floor)
        colors = cmap(norm(value))
        ax.vlines(t, floor, shown, colors=colors, lw=1.5)
        ax.scatter(t, shown, c=colors, s=18, zorder=3)
        ax.set_ylim(floor, top + 3.0)
        pad = max(float(np.ptp(t)) * 0.05, 1e-4)
        ax.set_xlim(float(np.min(t)) - pad, float(np.max(t)) + pad)
    ax.set_xlabel("Delay (s)" if abs_time else "Delay after the first arrival (s)")
    ax.set_ylabel("Level (dB re 1 m)")
    ax.set_title(f"Arrivals at {freq:g} Hz" if freq is not None else "Arrivals")
    _colorbar(ax, norm, cmap, edges, labels, color_by)
    return ax


def plot_eigenrays(result: FieldResult | Mapping[str, Any],
                   arrivals: Arrivals | FieldResult | Mapping[str, Any], receiver: int,
                   config: Mapping[str, Any] | None = None,
                   ax: plt.Axes | None = None, color_by: str = "total"):
    """Range–depth view of the eigenrays of flat receiver ``receiver``
    (see :func:`velmtools.eigenrays`), coloured by their arrivals' bounce
    counts, with the seabed along the source–receiver bearing, the source
    and the receiver. ``result`` must hold the ray paths. Returns the axes."""
    arr = as_arrivals(arrivals)
    paths = eigenrays(result, arr, receiver)
    if ax is None:
        _, ax = plt.subplots(figsize=(9, 4.5), layout="constrained")
    sl = slice(arr.offset[receiver], arr.offset[receiver + 1])
    value = _bounce_value(arr.surface_bounces[sl], arr.bottom_bounces[sl], color_by)
    norm, cmap, edges, labels = _bounce_colors(value)
    point = arr.receiver_points[receiver]
    src = _source_xyz(config["source"]) if config else None
    origin = src if src is not None else (paths[0][0] if paths else point)
    bearing = np.arctan2(point[0] - origin[0], point[1] - origin[1])
    r_max = float(np.hypot(*(point[:2] - origin[:2]))) or 1.0
    z_max = float(point[2])
    for path, v in sorted(zip(paths, value), key=lambda pv: -pv[1]):  # few bounces on top
        r = np.hypot(path[:, 0] - origin[0], path[:, 1] - origin[1])
        ax.plot(r / 1000, path[:, 2], color=cmap(norm(v)), lw=1.0)
        z_max = max(z_max, float(path[:, 2].max()))
    bed = _seabed(config["bathymetry"]) if config else None
    if bed is not None:
        r = np.linspace(0.0, r_max, 300)
        profile = bed.depth_at(origin[0] + r * np.sin(bearing), origin[1] + r * np.cos(bearing))
        z_max = max(z_max, float(profile.max()))
        ax.fill_between(r / 1000, profile, z_max * 1.03, color=SEABED_COLOR, lw=0, zorder=0)
        ax.plot(r / 1000, profile, color="black", lw=1.0)
    ax.plot(0.0, origin[2], marker="*", ms=12, color="white", mec="black", ls="none",
            zorder=5, clip_on=False)
    ax.plot(r_max / 1000, point[2], marker="o", ms=7, color="white", mec="black", ls="none",
            zorder=5, clip_on=False)
    ax.set_xlim(0.0, r_max / 1000)
    ax.set_ylim(z_max * 1.03, 0.0)  # depth grows downward
    ax.set_xlabel("Range (km)")
    ax.set_ylabel("Depth (m)")
    ax.set_title(f"Eigenrays of receiver {receiver}: {len(paths)} arrivals")
    _colorbar(ax, norm, cmap, edges, labels, color_by)
    return ax


def busiest_receiver(arrivals: Arrivals | FieldResult, freq_index: int = 0) -> int:
    """The flat index of the receiver with the most arrivals, the richest
    arrival pattern of a run; of equals, the loudest at run frequency
    ``freq_index`` (a receiver at the pressure-release surface hears many
    arrivals that cancel)."""
    arr = as_arrivals(arrivals)
    most = arr.count == arr.count.max()
    if arr.frequency_hz.size == 0:
        return int(np.argmax(most))
    loudness = np.abs(arr.pressure()[freq_index])
    return int(np.argmax(np.where(most, loudness, -1.0)))


def arrivals_figure(result: FieldResult, config: Mapping[str, Any] | None = None,
                    receiver: int | None = None, freq_index: int = 0) -> plt.Figure:
    """The arrivals of flat receiver ``receiver`` (default
    :func:`busiest_receiver`): delay against level and, when the result holds
    the ray paths, the eigenrays beside them."""
    arr = as_arrivals(result)
    k = busiest_receiver(arr, freq_index) if receiver is None else int(receiver)
    if not 0 <= k < arr.count.size:
        raise ValueError(f"receiver {k} is out of range: the run has {arr.count.size} receivers")
    with_rays = bool(result.ray_paths)
    fig, axes = plt.subplots(1, 2 if with_rays else 1, figsize=(15 if with_rays else 8, 4.5),
                             squeeze=False, layout="constrained")
    rows = slice(arr.offset[k], arr.offset[k + 1])
    freq = float(arr.frequency_hz[freq_index]) if arr.frequency_hz.size else None
    amplitude = (arr.baseband(freq_index)[rows] if freq is not None
                 else np.zeros(arr.count[k], np.complex128))
    _stems(axes[0, 0], arr.delay_s[rows], amplitude, arr.surface_bounces[rows],
           arr.bottom_bounces[rows], freq, "total", True, ARRIVAL_SPAN_DB)
    x, y, z = arr.receiver_points[k]
    axes[0, 0].set_title(f"{axes[0, 0].get_title()}, receiver {k} "
                         f"({x / 1000:g}, {y / 1000:g} km, {z:g} m)")
    if with_rays:
        plot_eigenrays(result, arr, k, config, axes[0, 1])
    return fig
