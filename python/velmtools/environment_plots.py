"""Matplotlib figures of the environment: the seabed in plan view (filled
depth, labelled isobaths, the source and the receivers' footprint), isobaths
over other plan views, and the sound-speed profile. Import only where
matplotlib is wanted; :mod:`velmtools.plotting` offers the same functions."""

from __future__ import annotations

from typing import Any, Mapping, Sequence

import numpy as np
import matplotlib.pyplot as plt
from matplotlib import patheffects
from matplotlib.colors import ListedColormap
from matplotlib.patches import Rectangle
from matplotlib.ticker import MaxNLocator

from .checks import _receiver_points
from .rays import Seabed

# An isobath label's centre stays this many half-labels inside the axes
# (room for the axes to shrink when the figure is laid out), and this far
# (a fraction of the axes) from the other labels.
LABEL_ROOM = 1.6
LABEL_SEPARATION = 0.12
# Blues without its near-white end, so shallow water stays visibly water.
BATHY_CMAP = ListedColormap(plt.get_cmap("Blues")(np.linspace(0.15, 1.0, 256)))


def _source_xyz(source: Any) -> np.ndarray | None:
    if source is None:
        return None
    if isinstance(source, Mapping):
        source = source["position"]
    return np.asarray(source, dtype=np.float64).reshape(3)


def _seabed(seabed: Any) -> Seabed | None:
    if seabed is None or isinstance(seabed, Seabed):
        return seabed
    if isinstance(seabed, Mapping):
        return Seabed.from_config(seabed)
    raise TypeError("seabed must be a Seabed or a bathymetry record")


def _seabed_contours(ax, bed: Seabed, xlim, ylim, levels: int = 6, color: str = "0.35"):
    """Labelled isobaths over a plan view (grey over rays, white over TL)."""
    x = np.linspace(xlim[0], xlim[1], 120) * 1000
    y = np.linspace(ylim[0], ylim[1], 120) * 1000
    gx, gy = np.meshgrid(x, y)
    depth = bed.depth_at(gx, gy)
    lo, hi = float(depth.min()), float(depth.max())
    if hi - lo <= 0:
        return None
    # Round-number isobaths strictly inside the depth range: a level at the
    # flat abyssal depth itself would trace rounding noise.
    ticks = np.asarray(MaxNLocator(levels).tick_values(lo, hi))
    inside = ticks[(ticks > lo + 0.01 * (hi - lo)) & (ticks < hi - 0.01 * (hi - lo))]
    if inside.size == 0:
        return None
    cs = ax.contour(gx / 1000, gy / 1000, depth, levels=inside, colors=color,
                    linewidths=0.7, alpha=0.85, zorder=2)
    _label_isobaths(ax, cs, color, halo="0.15" if color == "white" else "white")
    return cs


def _label_isobaths(ax, cs, color: str, halo: str) -> None:
    """Depth labels on the isobaths, each on a halo that hides the line and
    the rays beneath it, at most one per isobath, placed by
    :func:`_isobath_label_points`. Labels are not cut into the lines: the
    gap would be computed for the axes' shape at this moment, and an
    equal-aspect map is resized when the figure is laid out, which shifts
    the gaps off the labels."""
    points = _isobath_label_points(ax, cs)
    if not points:
        return
    labels = ax.clabel(cs, fmt="%g m", fontsize=8, colors=color, inline=False, manual=points)
    for text in labels:
        text.set_path_effects([patheffects.withStroke(linewidth=3, foreground=halo)])
        text.set_zorder(6)


def _isobath_label_points(ax, cs) -> list[tuple[float, float]]:
    """One point per isobath for its label, in data coordinates: far enough
    inside the axes that the whole label shows (matplotlib's own placement
    lets a label near the frame be cut, so that 1500 m read "150"), at
    least LABEL_SEPARATION from the labels already placed so that the
    labels of close isobaths do not pile up, and of those comfortably inside
    the axes the one farthest from the other labels. An isobath with no such
    point goes unlabelled."""
    (x0, x1), (y0, y1) = ax.get_xlim(), ax.get_ylim()
    # Half a label's width and height as fractions of the axes, from the
    # longest label at 8 points; LABEL_ROOM covers the axes' shrinking when
    # the figure is laid out after this.
    box = ax.get_window_extent()
    em = 8.0 * ax.figure.dpi / 72.0
    longest = max(len(f"{level:g} m") for level in cs.levels)
    margin = (min(0.3, LABEL_ROOM * 0.5 * 0.6 * longest * em / max(box.width, 1.0)),
              min(0.3, LABEL_ROOM * em / max(box.height, 1.0)))
    placed: list[np.ndarray] = []  # in axes fractions
    points = []
    for segments in cs.allsegs:  # the paths of one level
        vertices = [_resampled(seg) for seg in segments if len(seg)]
        if not vertices:
            continue
        xy = np.concatenate(vertices, axis=0)
        frac = np.column_stack([(xy[:, 0] - x0) / (x1 - x0), (xy[:, 1] - y0) / (y1 - y0)])
        room = np.minimum(np.minimum(frac[:, 0], 1 - frac[:, 0]) / margin[0],
                          np.minimum(frac[:, 1], 1 - frac[:, 1]) / margin[1])
        spread = (np.min([np.linalg.norm(frac - other, axis=1) for other in placed], axis=0)
                  if placed else np.full(len(frac), np.inf))
        usable = (room >= 1.0) & (spread >= LABEL_SEPARATION)
        if not usable.any():
            continue
        # Of the points comfortably inside, the one farthest from the other
        # labels: labels spread round concentric isobaths instead of lining up.
        comfortable = usable & (room >= min(float(room[usable].max()), 2.0))
        best = int(np.argmax(np.where(comfortable, np.minimum(spread, 1.0) + 1e-3 * room,
                                      -np.inf)))
        placed.append(frac[best])
        points.append((float(xy[best, 0]), float(xy[best, 1])))
    return points


def _resampled(path: np.ndarray, points: int = 200) -> np.ndarray:
    """``points`` points evenly spaced along a polyline: a straight isobath
    comes as its two ends alone, both on the frame."""
    along = np.concatenate([[0.0], np.cumsum(np.hypot(*np.diff(path, axis=0).T))])
    if along[-1] == 0.0:
        return path
    s = np.linspace(0.0, along[-1], points)
    return np.column_stack([np.interp(s, along, path[:, 0]), np.interp(s, along, path[:, 1])])


def _draw_receivers(ax, receivers: Any) -> None:
    """The receivers' horizontal footprint on a plan view (km): the outline
    of a grid that spans both x and y, otherwise a dot per distinct (x, y),
    with a legend entry."""
    if isinstance(receivers, Mapping):
        points = _receiver_points(receivers)
        grid = receivers.get("config_type") == "grid"
    else:
        points, grid = np.asarray(receivers, dtype=np.float64).reshape(-1, 3), False
    if points is None or points.size == 0:
        return
    xy = np.unique(points[:, :2], axis=0) / 1000
    x_lo, y_lo = xy.min(axis=0)
    x_hi, y_hi = xy.max(axis=0)
    if grid and x_hi > x_lo and y_hi > y_lo:
        nx, ny = (np.unique(xy[:, k]).size for k in (0, 1))
        ax.add_patch(Rectangle((x_lo, y_lo), x_hi - x_lo, y_hi - y_lo, fill=False,
                               ec="black", lw=1.2, ls="--", zorder=4,
                               label=f"receiver grid ({nx} × {ny})"))
    else:
        ax.scatter(xy[:, 0], xy[:, 1], s=6, c="black", lw=0, zorder=4,
                   label=f"receivers ({len(points)})")
    ax.legend(loc="best", fontsize=8, framealpha=0.85)


def plot_bathymetry(seabed: Any, ax: plt.Axes | None = None, source: Any = None,
                    colorbar: bool = True, receivers: Any = None):
    """Seabed depth in plan view: filled depth (darker is deeper) with
    labelled contours over the bathymetry grid, the source and, given the
    ``receivers`` record (or their (N, 3) points), their footprint."""
    bed = _seabed(seabed)
    if bed is None:
        raise ValueError("plot_bathymetry needs a seabed: a Seabed or a bathymetry record")
    if ax is None:
        _, ax = plt.subplots(figsize=(6, 5), layout="constrained")
    x, y = bed.x_m, bed.y_m
    gx, gy = np.meshgrid(x, y, indexing="ij")
    image = ax.pcolormesh(gx / 1000, gy / 1000, bed.depth_m, cmap=BATHY_CMAP,
                          shading="gouraud", rasterized=True)
    lo, hi = float(bed.depth_m.min()), float(bed.depth_m.max())
    ticks = np.asarray(MaxNLocator(6).tick_values(lo, hi))
    levels = ticks[(ticks > lo) & (ticks < hi)]
    if levels.size:
        cs = ax.contour(gx / 1000, gy / 1000, bed.depth_m, levels=levels, colors="black",
                        linewidths=0.6)
        _label_isobaths(ax, cs, "black", halo="white")
    src = _source_xyz(source)
    if src is not None:
        ax.plot(src[0] / 1000, src[1] / 1000, marker="*", ms=12, color="white",
                mec="black", ls="none")
    if receivers is not None:
        _draw_receivers(ax, receivers)
    ax.set_aspect("equal", adjustable="box")
    ax.set_xlabel("x (km)")
    ax.set_ylabel("y (km)")
    ax.set_title("Bathymetry")
    if colorbar:
        cb = ax.figure.colorbar(image, ax=ax, pad=0.02)
        cb.set_label("Depth (m)")
        cb.ax.invert_yaxis()
    return image


def plot_ssp(ssp: Mapping[str, Any], ax: plt.Axes | None = None, at_xy: Sequence[float] | None = None):
    """Sound-speed profile c(z) at the grid node nearest ``at_xy`` (default
    the first node), depth increasing downward."""
    x = np.asarray(ssp["x_ssp_m"], dtype=np.float64)
    y = np.asarray(ssp["y_ssp_m"], dtype=np.float64)
    z = np.asarray(ssp["z_ssp_m"], dtype=np.float64)
    c = np.asarray(ssp["c_m_s"], dtype=np.float64).reshape(x.size, y.size, z.size)
    i = j = 0
    if at_xy is not None:
        i = int(np.argmin(np.abs(x - at_xy[0])))
        j = int(np.argmin(np.abs(y - at_xy[1])))
    if ax is None:
        _, ax = plt.subplots(figsize=(2.5, 4.5), layout="constrained")
    line, = ax.plot(c[i, j], z, color="black", lw=1.2)
    ax.set_xlabel("c (m/s)")
    ax.set_ylabel("Depth (m)")
    ax.set_title("Sound speed")
    ax.grid(True, lw=0.4, alpha=0.5)
    if not ax.yaxis_inverted():
        ax.invert_yaxis()
    return line
