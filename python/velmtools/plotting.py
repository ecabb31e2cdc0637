"""Matplotlib figures in the usual underwater-acoustics conventions.

- Transmission loss on a range–depth or x–y slice: range in km, depth in m
  increasing downward, a perceptually uniform colormap reversed so that low
  loss (loud) is bright, colour limits settable; receivers that no beam
  reached read as the quietest colour, receivers inside the seabed take the
  sediment colour.
- Ray paths in plan (x–y) and elevation (range–depth) views, coloured by the
  number of boundary reflections recovered from each path's geometry.
- Bathymetry as filled depth with contours, and the sound-speed profile.

All functions take an optional ``ax`` and return what they drew, so they
compose into larger figures; ``tl_figure`` and ``rays_figure`` build the
two standard figures that the command line writes. Import this module only
where matplotlib is wanted; choose the backend (for example Agg) before.
"""

from __future__ import annotations

import warnings
from typing import Any, Mapping, Sequence

import numpy as np
import matplotlib.pyplot as plt
from matplotlib import patheffects
from matplotlib.collections import LineCollection
from matplotlib.colors import BoundaryNorm, ListedColormap
from matplotlib.ticker import MaxNLocator

from .rays import Seabed, bounce_counts
from .results import TL_MAX_DB, FieldResult

TL_CMAP = "viridis_r"          # loud (low TL) bright, quiet dark
SEABED_COLOR = "#b9a27c"       # sediment fill below the seabed line
TL_SPAN_DB = 50.0              # default colour range, dB
# Blues without its near-white end, so shallow water stays visibly water.
BATHY_CMAP = ListedColormap(plt.get_cmap("Blues")(np.linspace(0.15, 1.0, 256)))


def default_tl_limits(tl: np.ndarray, span_db: float = TL_SPAN_DB) -> tuple[float, float]:
    """Colour limits from the field itself: the lower limit is the 1st
    percentile of the loss rounded down to 5 dB (only the loudest receivers,
    next to the source, saturate), and the range spans ``span_db`` above it.
    Silent receivers (TL at the cap) do not count."""
    values = np.asarray(tl, dtype=np.float64)
    values = values[np.isfinite(values) & (values < TL_MAX_DB)]
    if values.size == 0:
        return 0.0, span_db
    lower = 5.0 * np.floor(np.percentile(values, 1) / 5.0)
    return float(lower), float(lower + span_db)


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


def _freq_label(result: FieldResult, freq_index: int) -> str:
    f = result.frequency_hz[freq_index]
    return f"{f / 1000:g} kHz" if f >= 1000 else f"{f:g} Hz"


# ----------------------------------------------------------------------
# Transmission loss

def _tl_in_water(result: FieldResult, freq_index: int, bed: Seabed | None) -> np.ndarray:
    """TL of one frequency, NaN at receivers below the seabed (drawn in the
    sediment colour). Receivers in the water that no beam reached keep the
    capped loss and show as the quietest colour: a shadow, as in the usual
    TL plots."""
    tl = result.transmission_loss()[freq_index].copy()
    if bed is not None:
        pts = result.receiver_points()
        tl[pts[..., 2] > bed.depth_at(pts[..., 0], pts[..., 1])] = np.nan
    return tl

def tl_slice(result: FieldResult, freq_index: int = 0, plane: str = "auto",
             index: int | None = None, source: Any = None,
             seabed: Any = None) -> dict[str, Any]:
    """Pick a 2-D slice of the TL grid for plotting.

    ``plane`` is "range-depth" (a vertical slice along whichever of x or y
    varies; with a full 3-D grid along y at the x index ``index``), "xy" (a
    horizontal slice at depth index ``index``) or "auto": range-depth when x
    or y is a single value, otherwise xy at the depth nearest the source.
    Returns a dict with h (horizontal coordinate, m), v (vertical, m), tl
    (2-D array shaped (len(v), len(h)), NaN below the ``seabed``), kind,
    and labels.
    """
    if not result.is_grid:
        raise ValueError("tl_slice needs grid receivers; use plot_tl for arrays")
    src = _source_xyz(source)
    x, y, z = result.x_m, result.y_m, result.z_m
    tl = _tl_in_water(result, freq_index, _seabed(seabed))  # (nx, ny, nz)
    if plane == "auto":
        plane = "range-depth" if (x.size == 1 or y.size == 1) and z.size > 1 else "xy"

    if plane == "xy":
        k = index if index is not None else (
            int(np.argmin(np.abs(z - src[2]))) if src is not None else 0)
        return {"kind": "xy", "h": x, "v": y, "tl": tl[:, :, k].T,
                "fixed": f"depth {z[k]:g} m", "fixed_value": z[k]}
    if plane != "range-depth":
        raise ValueError(f"unknown plane {plane!r}")

    along_y = x.size == 1 or y.size > 1
    if along_y:
        i = index if index is not None else (
            int(np.argmin(np.abs(x - src[0]))) if src is not None else 0)
        coord, fixed_name, fixed, origin = y, "x", x[i], (src[1] if src is not None else None)
        data = tl[i, :, :].T
        through_source = src is not None and np.isclose(fixed, src[0])
    else:
        j = index if index is not None else (
            int(np.argmin(np.abs(y - src[1]))) if src is not None else 0)
        coord, fixed_name, fixed, origin = x, "y", y[j], (src[0] if src is not None else None)
        data = tl[:, j, :].T
        through_source = src is not None and np.isclose(fixed, src[1])
    # A slice through the source reads as range from it; otherwise keep the
    # plain coordinate so the axis is not mislabelled.
    if through_source and np.all(coord >= origin):
        h, h_label = coord - origin, "Range (km)"
    else:
        h, h_label = coord, f"{'y' if along_y else 'x'} (km)"
    return {"kind": "range-depth", "h": h, "v": z, "tl": data, "h_label": h_label,
            "fixed": f"{fixed_name} = {fixed / 1000:g} km", "fixed_value": fixed,
            "along": "y" if along_y else "x", "coord": coord}


def plot_tl(result: FieldResult, ax: plt.Axes | None = None, freq_index: int = 0,
            plane: str = "auto", index: int | None = None, source: Any = None,
            seabed: Any = None, vmin: float | None = None, vmax: float | None = None,
            cmap: str = TL_CMAP, colorbar: bool = True):
    """Transmission loss (dB re 1 m) of one frequency on a slice (grid mode)
    or at the receiver points (array mode, horizontal view). Returns the
    image (a QuadMesh, TriMesh or PathCollection)."""
    if ax is None:
        _, ax = plt.subplots(figsize=(8, 4.5), layout="constrained")
    src = _source_xyz(source)
    bed = _seabed(seabed)
    colormap = plt.get_cmap(cmap).with_extremes(bad=SEABED_COLOR)

    if not result.is_grid:
        image = _plot_tl_points(result, ax, freq_index, colormap, vmin, vmax, bed)
        if src is not None:
            ax.plot(src[0] / 1000, src[1] / 1000, marker="*", ms=13, color="white",
                    mec="black", ls="none", label="source")
        title_where = "receivers"
    else:
        sl = tl_slice(result, freq_index, plane, index, src, bed)
        data = np.ma.masked_invalid(sl["tl"])
        lo, hi = default_tl_limits(data.compressed())
        vmin = lo if vmin is None else vmin
        vmax = hi if vmax is None else vmax
        image = ax.pcolormesh(sl["h"] / 1000, sl["v"] if sl["kind"] == "range-depth"
                              else sl["v"] / 1000, data, shading="nearest",
                              cmap=colormap, vmin=vmin, vmax=vmax, rasterized=True)
        if sl["kind"] == "range-depth":
            _decorate_range_depth(ax, sl, src, bed)
        else:
            ax.set_xlabel("x (km)")
            ax.set_ylabel("y (km)")
            ax.set_aspect("equal", adjustable="box")
            if bed is not None and not bed.is_flat:
                _seabed_contours(ax, bed, ax.get_xlim(), ax.get_ylim(), color="white")
            if src is not None:
                ax.plot(src[0] / 1000, src[1] / 1000, marker="*", ms=13,
                        color="white", mec="black", ls="none")
        title_where = sl["fixed"]
    ax.set_title(f"Transmission loss, {_freq_label(result, freq_index)} ({title_where})")
    if colorbar:
        cb = ax.figure.colorbar(image, ax=ax, extend="both", pad=0.02)
        cb.set_label("TL (dB re 1 m)")
    return image


def _plot_tl_points(result, ax, freq_index, colormap, vmin, vmax, bed):
    tl = _tl_in_water(result, freq_index, bed).reshape(-1)
    pos = result.receiver_positions_m
    data = np.ma.masked_invalid(tl)
    lo, hi = default_tl_limits(data.compressed())
    vmin = lo if vmin is None else vmin
    vmax = hi if vmax is None else vmax
    xy = pos[:, :2] / 1000
    ax.set_xlabel("x (km)")
    ax.set_ylabel("y (km)")
    ax.set_aspect("equal", adjustable="datalim")
    unique_xy = np.unique(np.round(xy, 9), axis=0)
    if unique_xy.shape[0] == xy.shape[0] and xy.shape[0] >= 3 and \
            np.linalg.matrix_rank(xy - xy.mean(axis=0)) == 2:
        # Scattered horizontal points: interpolate on their triangulation.
        return ax.tripcolor(xy[:, 0], xy[:, 1], data.filled(np.nan), shading="gouraud",
                            cmap=colormap, vmin=vmin, vmax=vmax, rasterized=True)
    return ax.scatter(xy[:, 0], xy[:, 1], c=data.filled(np.nan), s=16, cmap=colormap,
                      vmin=vmin, vmax=vmax, plotnonfinite=True, edgecolors="none")


def _decorate_range_depth(ax, sl, src, bed):
    ax.set_xlabel(sl["h_label"])
    ax.set_ylabel("Depth (m)")
    h, v = sl["h"], sl["v"]
    top = min(0.0, float(v.min()))
    bottom = float(v.max())
    if bed is not None:
        t = np.linspace(0.0, 1.0, 400)
        coord = sl["coord"].min() + t * np.ptp(sl["coord"])
        hh = h.min() + t * np.ptp(h)
        if sl["along"] == "y":
            depth = bed.depth_at(sl["fixed_value"], coord)
        else:
            depth = bed.depth_at(coord, sl["fixed_value"])
        bottom = max(bottom, float(depth.max()) * 1.02)
        ax.fill_between(hh / 1000, depth, bottom, color=SEABED_COLOR, zorder=3,
                        lw=0)
        ax.plot(hh / 1000, depth, color="black", lw=1.0, zorder=4)
    if src is not None and sl["h_label"] == "Range (km)":
        ax.plot(0.0, src[2], marker="*", ms=13, color="white", mec="black",
                ls="none", zorder=5, clip_on=False)
    ax.set_xlim(h.min() / 1000, h.max() / 1000)
    ax.set_ylim(bottom, top)  # depth grows downward


# ----------------------------------------------------------------------
# Rays

def _ray_range(path: np.ndarray, origin: np.ndarray) -> np.ndarray:
    return np.hypot(path[:, 0] - origin[0], path[:, 1] - origin[1])


def launch_azimuths_deg(paths: Sequence[np.ndarray]) -> np.ndarray:
    """Launch azimuth of each path from its first step, degrees from +y
    toward +x (NaN for a path with fewer than two distinct points)."""
    out = np.full(len(paths), np.nan)
    for k, p in enumerate(paths):
        d = p[1:, :2] - p[0, :2]
        moved = np.flatnonzero(np.hypot(d[:, 0], d[:, 1]) > 0)
        if moved.size:
            dx, dy = d[moved[0]]
            out[k] = np.degrees(np.arctan2(dx, dy))
    return out


def plot_rays(paths: Sequence[np.ndarray] | FieldResult, ax_plan: plt.Axes | None = None,
              ax_elev: plt.Axes | None = None, source: Any = None, seabed: Any = None,
              max_rays: int = 400, color_by: str = "total", max_bins: int = 8,
              azimuth_deg: float | None = None):
    """Ray paths in plan (x–y) and elevation (range–depth) views, coloured
    by reflection count ("total", "surface" or "bottom"; at most ``max_bins``
    colours, see :func:`bounce_bins`). Rays with fewer reflections are
    drawn on top. At most ``max_rays`` evenly spaced rays are drawn.

    Over a flat seabed the elevation view projects every ray onto range and
    depth. Over a varying seabed one profile cannot serve rays of different
    bearings, so it shows only the rays of one launch azimuth
    (``azimuth_deg``, default the one nearest the fan's median); rays of
    one azimuth still part horizontally (horizontal refraction), so the
    seabed is drawn as the band of depths found under their tracks.

    Either axis may be None to skip that view; with both None a new
    two-panel figure is made. Returns the colour mapping (a ScalarMappable)
    for :func:`ray_colorbar`."""
    if isinstance(paths, FieldResult):
        paths = paths.ray_paths
    paths = [np.asarray(p, dtype=np.float64).reshape(-1, 3) for p in paths]
    paths = [p for p in paths if len(p) >= 2]
    if ax_plan is None and ax_elev is None:
        _, (ax_plan, ax_elev) = plt.subplots(1, 2, figsize=(12, 4.8), layout="constrained")
    bed = _seabed(seabed)
    src = _source_xyz(source)
    origin = src if src is not None else (paths[0][0] if paths else np.zeros(3))

    counts = bounce_counts(paths, bed)
    kind = {"surface": 0, "bottom": 1}
    if color_by == "total":
        value = counts.sum(axis=1)
    elif color_by in kind:
        value = counts[:, kind[color_by]]
    else:
        raise ValueError(f"color_by must be total, surface or bottom, got {color_by!r}")
    edges, labels = bounce_bins(int(value.max()) if value.size else 0, max_bins)
    # One discrete colour per bin; plasma stops short of its pale yellow end
    # so every ray stays visible on white.
    cmap = ListedColormap(plt.get_cmap("plasma")(np.linspace(0.0, 0.85, len(labels))))
    norm = BoundaryNorm(edges, cmap.N)

    def draw(ax, index, to_xy):
        index = np.asarray(index, dtype=int)
        if index.size > max_rays:  # evenly spaced subset, launch order kept
            index = index[np.linspace(0, index.size - 1, max_rays).round().astype(int)]
        index = index[np.argsort(-value[index], kind="stable")]  # few bounces on top
        lc = LineCollection([to_xy(paths[k]) for k in index],
                            colors=cmap(norm(value[index])), lw=0.6, alpha=0.9)
        ax.add_collection(lc)
        ax.autoscale_view()
        return index

    shown = {}
    if ax_plan is not None:
        shown["plan"] = draw(ax_plan, np.arange(len(paths)), lambda p: p[:, :2] / 1000)
        ax_plan.set_aspect("equal", adjustable="datalim")
        if bed is not None and not bed.is_flat:
            _seabed_contours(ax_plan, bed, ax_plan.get_xlim(), ax_plan.get_ylim())
        ax_plan.plot(origin[0] / 1000, origin[1] / 1000, marker="*", ms=12,
                     color="white", mec="black", ls="none", zorder=5)
        ax_plan.set_xlabel("x (km)")
        ax_plan.set_ylabel("y (km)")
        ax_plan.set_title("Plan view")

    if ax_elev is not None:
        title = "Elevation view"
        members = np.arange(len(paths))
        varying = bed is not None and not bed.is_flat and bool(paths)
        if varying:
            az = launch_azimuths_deg(paths)
            fan = np.unique(np.round(az[np.isfinite(az)], 3))
            want = np.median(az[np.isfinite(az)]) if azimuth_deg is None else azimuth_deg
            chosen = fan[np.argmin(np.abs(fan - want))]
            members = np.flatnonzero(np.abs(az - chosen) < 1e-3)
            title += f", launch azimuth {chosen:g}°"
        shown["elev"] = draw(ax_elev, members, lambda p: np.column_stack(
            [_ray_range(p, origin) / 1000, p[:, 2]]))
        drawn = [paths[k] for k in shown["elev"]]
        r_max = max((_ray_range(p, origin).max() for p in drawn), default=1000.0)
        z_max = max((p[:, 2].max() for p in drawn), default=1.0)
        if bed is not None:
            r = np.linspace(0.0, r_max, 300)
            bearing = np.radians(chosen) if varying else 0.0
            # Solid: the seabed along the launch bearing (straight line).
            profile = bed.depth_at(origin[0] + r * np.sin(bearing),
                                   origin[1] + r * np.cos(bearing))
            z_max = max(z_max, float(profile.max()))
            if varying:
                shallow, deep = _seabed_band(bed, drawn, origin, r)
                z_max = max(z_max, float(np.nanmax(deep)))
                ax_elev.fill_between(r / 1000, shallow, deep, color=SEABED_COLOR,
                                     alpha=0.35, lw=0, zorder=0,
                                     label="seabed under the rays' tracks")
            ax_elev.fill_between(r / 1000, profile, z_max * 1.03, color=SEABED_COLOR,
                                 lw=0, zorder=0,
                                 label=f"seabed along bearing {chosen:g}°" if varying else None)
            ax_elev.plot(r / 1000, profile, color="black", lw=1.0, zorder=4)
            if varying:
                ax_elev.legend(loc="lower left", fontsize=8, framealpha=0.8)
        ax_elev.plot(0.0, origin[2], marker="*", ms=12, color="white", mec="black",
                     ls="none", zorder=5, clip_on=False)
        ax_elev.set_xlim(0.0, r_max / 1000)
        ax_elev.set_ylim(z_max * 1.03, 0.0)  # depth grows downward
        ax_elev.set_xlabel("Range (km)")
        ax_elev.set_ylabel("Depth (m)")
        ax_elev.set_title(title)

    mappable = plt.cm.ScalarMappable(norm=norm, cmap=cmap)
    mappable.set_array(value)
    mappable.velm_bin_labels = labels  # type: ignore[attr-defined]
    mappable.velm_bin_edges = edges  # type: ignore[attr-defined]
    mappable.velm_color_by = color_by  # type: ignore[attr-defined]
    mappable.velm_shown = {k: v.size for k, v in shown.items()}  # type: ignore[attr-defined]
    return mappable


def _seabed_band(bed: Seabed, paths: Sequence[np.ndarray], origin: np.ndarray,
                 r: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Shallowest and deepest seabed under a set of ray tracks at each
    horizontal range r (metres); NaN where no track reaches r."""
    depth = np.full((len(paths), r.size), np.nan)
    for k, p in enumerate(paths):
        rr = _ray_range(p, origin)
        outward = rr >= np.maximum.accumulate(rr)  # drop stretches heading back
        rr, pts = rr[outward], p[outward]
        if rr.size < 2:
            continue
        under = bed.depth_at(pts[:, 0], pts[:, 1])
        depth[k] = np.where(r <= rr[-1], np.interp(r, rr, under), np.nan)
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # all-NaN columns
        return np.nanmin(depth, axis=0), np.nanmax(depth, axis=0)


def bounce_bins(largest: int, max_bins: int = 8) -> tuple[np.ndarray, list[str]]:
    """Bin edges and labels for reflection counts 0..largest: one bin per
    count while they fit in ``max_bins``, otherwise 0 alone (the refracted,
    boundary-free paths) and equal bins of a round width (1, 2, 5, 10, ...)."""
    if largest < max_bins:
        return np.arange(-0.5, largest + 1.5), [str(k) for k in range(largest + 1)]
    need = largest / (max_bins - 1)
    width = next(w * 10**e for e in range(12) for w in (1, 2, 5) if w * 10**e >= need)
    starts = np.arange(1, largest + 1, width)
    edges = np.concatenate([[-0.5], starts - 0.5, [starts[-1] + width - 0.5]])
    labels = ["0"] + [f"{a}–{a + width - 1}" if width > 1 else str(a) for a in starts]
    return edges, labels


def ray_colorbar(fig: plt.Figure, mappable, ax) -> Any:
    """Colour bar with one labelled tick per reflection-count bin."""
    edges = mappable.velm_bin_edges
    centres = 0.5 * (edges[:-1] + edges[1:])
    cb = fig.colorbar(mappable, ax=ax, ticks=centres, pad=0.01)
    cb.ax.set_yticklabels(mappable.velm_bin_labels)
    cb.ax.minorticks_off()
    what = {"total": "Boundary reflections", "surface": "Surface reflections",
            "bottom": "Bottom reflections"}[mappable.velm_color_by]
    cb.set_label(what)
    return cb


# ----------------------------------------------------------------------
# Environment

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
    ticks = MaxNLocator(levels).tick_values(lo, hi)
    inside = ticks[(ticks > lo + 0.01 * (hi - lo)) & (ticks < hi - 0.01 * (hi - lo))]
    if inside.size == 0:
        return None
    cs = ax.contour(gx / 1000, gy / 1000, depth, levels=inside, colors=color,
                    linewidths=0.7, alpha=0.85, zorder=2)
    ax.clabel(cs, fmt="%g m", fontsize=8, colors=color)
    return cs


def plot_bathymetry(seabed: Any, ax: plt.Axes | None = None, source: Any = None,
                    colorbar: bool = True):
    """Seabed depth in plan view: filled depth (darker is deeper) with
    labelled contours over the bathymetry grid."""
    bed = _seabed(seabed)
    if ax is None:
        _, ax = plt.subplots(figsize=(6, 5), layout="constrained")
    x, y = bed.x_m, bed.y_m
    gx, gy = np.meshgrid(x, y, indexing="ij")
    image = ax.pcolormesh(gx / 1000, gy / 1000, bed.depth_m, cmap=BATHY_CMAP,
                          shading="gouraud", rasterized=True)
    lo, hi = float(bed.depth_m.min()), float(bed.depth_m.max())
    levels = MaxNLocator(6).tick_values(lo, hi)
    levels = levels[(levels > lo) & (levels < hi)]
    if levels.size:
        cs = ax.contour(gx / 1000, gy / 1000, bed.depth_m, levels=levels, colors="black",
                        linewidths=0.6)
        labels = ax.clabel(cs, fmt="%g m", fontsize=8)
        for text in labels:  # legible over light and dark blue alike
            text.set_path_effects([patheffects.withStroke(linewidth=2.5, foreground="white")])
    src = _source_xyz(source)
    if src is not None:
        ax.plot(src[0] / 1000, src[1] / 1000, marker="*", ms=12, color="white",
                mec="black", ls="none")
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


# ----------------------------------------------------------------------
# Standard figures

def tl_figure(result: FieldResult, config: Mapping[str, Any] | None = None,
              freq_index: int = 0, vmin: float | None = None, vmax: float | None = None,
              plane: str = "auto", index: int | None = None) -> plt.Figure:
    """TL figure: on a range–depth slice the sound-speed profile at the
    source stands to the left with a shared depth axis."""
    source = config["source"] if config else None
    seabed = config["bathymetry"] if config else None
    range_depth = result.is_grid and (
        plane == "range-depth" or (plane == "auto" and (
            result.x_m.size == 1 or result.y_m.size == 1) and result.z_m.size > 1))
    if range_depth and config:
        fig, (ax_c, ax) = plt.subplots(1, 2, figsize=(11, 4.8), sharey=True,
                                       width_ratios=[1, 5], layout="constrained")
        plot_tl(result, ax, freq_index, plane, index, source, seabed, vmin, vmax)
        src = _source_xyz(source)
        plot_ssp(config["ssp"], ax_c, at_xy=src[:2])
        ax_c.set_ylim(ax.get_ylim())
        ax.set_ylabel("")
    else:
        fig, ax = plt.subplots(figsize=_plan_figsize(result), layout="constrained")
        plot_tl(result, ax, freq_index, plane, index, source, seabed, vmin, vmax)
    return fig


def _plan_figsize(result: FieldResult, height: float = 6.5) -> tuple[float, float]:
    """A figure whose map panel has the data's own x:y proportions, plus room
    for the labels and the colour bar, so an equal-aspect map fills it."""
    if result.is_grid:
        xs, ys = result.x_m, result.y_m
    else:
        xs, ys = result.receiver_positions_m[:, 0], result.receiver_positions_m[:, 1]
    ratio = max(np.ptp(xs), 1.0) / max(np.ptp(ys), 1.0)
    map_height = height - 1.0
    return (float(np.clip(map_height * ratio, 3.0, 12.0)) + 1.8, height)


def rays_figure(result: FieldResult | Sequence[np.ndarray], config: Mapping[str, Any] | None = None,
                max_rays: int = 400, color_by: str = "total",
                azimuth_deg: float | None = None) -> plt.Figure:
    """Plan and elevation views of the ray paths with a reflection-count
    colour bar."""
    fig, (ax_plan, ax_elev) = plt.subplots(1, 2, figsize=(13, 5), width_ratios=[1, 1.6],
                                           layout="constrained")
    mappable = plot_rays(result, ax_plan, ax_elev,
                         source=config["source"] if config else None,
                         seabed=config["bathymetry"] if config else None,
                         max_rays=max_rays, color_by=color_by, azimuth_deg=azimuth_deg)
    ray_colorbar(fig, mappable, [ax_plan, ax_elev])
    paths = result.ray_paths if isinstance(result, FieldResult) else result
    shown = mappable.velm_shown
    fig.suptitle(f"Ray paths: {len(paths)} traced, {shown['plan']} in plan, "
                 f"{shown['elev']} in elevation")
    return fig
