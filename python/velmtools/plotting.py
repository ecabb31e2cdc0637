"""Matplotlib figures in the usual underwater-acoustics conventions.

- Transmission loss on a range–depth or x–y slice: range in km, depth in m
  increasing downward, a perceptually uniform colormap reversed so that low
  loss (loud) is bright, colour limits settable and stated on the colour
  bar; receivers inside the seabed take the sediment colour, receivers in
  the water that no beam reached and receivers whose pressure is NaN each
  take a colour outside the colour map, named in a legend. TL against
  range at chosen depths as lines (:func:`plot_tl_lines`). Array receivers laid out as
  planes, slices or polar fans (see :mod:`velmtools.layout`) are drawn as
  fields; a polar fan as a plan view and range–depth slices along bearings.
- Ray paths in plan (x–y) and elevation (range–depth) views, coloured by the
  number of boundary reflections recovered from each path's geometry.
- Bathymetry as filled depth with contours, and the sound-speed profile
  (:mod:`velmtools.environment_plots`, whose functions this module offers
  too).

All functions take an optional ``ax`` and return what they drew, so they
compose into larger figures; ``tl_figure`` and ``rays_figure`` build the
two standard figures that the command line writes. Import this module only
where matplotlib is wanted; choose the backend (for example Agg) before.
"""

from __future__ import annotations

from typing import Any, Mapping, Sequence

import numpy as np
import matplotlib.pyplot as plt
from matplotlib.collections import LineCollection
from matplotlib.colors import BoundaryNorm, ListedColormap
from matplotlib.patches import Patch

from .environment_plots import (_seabed, _seabed_contours, _source_xyz, plot_bathymetry,
                                plot_ssp)
from .rays import Seabed, bounce_counts
from .layout import ArraySplit, PolarField, split_array
from .results import TL_MAX_DB, FieldResult

TL_CMAP = "viridis_r"          # loud (low TL) bright, quiet dark
SEABED_COLOR = "#b9a27c"       # sediment fill below the seabed line
TL_SPAN_DB = 50.0              # default colour range, dB
# Receivers with no loss to show: none of the TL colours, so that the edge of
# a fan does not read as a deep shadow, and a broken result stands out.
MARK_COLORS = ("#d9d9d9", "#ff00ff")  # light grey, magenta
MARK_LABELS = ("no beam arrived", "pressure is NaN")
MARK_CMAP = ListedColormap(MARK_COLORS)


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


def _freq_label(result: FieldResult, freq_index: int) -> str:
    f = result.frequency_hz[freq_index]
    return f"{f / 1000:g} kHz" if f >= 1000 else f"{f:g} Hz"


# ----------------------------------------------------------------------
# Transmission loss

def _tl_in_water(result: FieldResult | PolarField, freq_index: int,
                 bed: Seabed | None) -> np.ndarray:
    """TL of one frequency with the receivers that have no loss to show
    marked by what they are, so that every slice of it keeps the marks:
    NaN below the seabed (drawn in the sediment colour), +inf in the water
    where no beam arrived, -inf where the pressure is not a number. Either
    of the last two drawn as the quietest colour would read as a deep
    shadow; they get colours of their own (:func:`_draw_marks`)."""
    pressure = result.pressure[freq_index]
    tl = result.transmission_loss()[freq_index].copy()
    tl[~np.asarray(result.reached())] = np.inf
    tl[~np.isfinite(pressure)] = -np.inf
    if bed is not None:
        pts = result.receiver_points()
        tl[pts[..., 2] > bed.depth_at(pts[..., 0], pts[..., 1])] = np.nan
    return tl


def _marks(tl: np.ndarray) -> np.ma.MaskedArray:
    """0 where no beam arrived, 1 where the pressure is NaN, masked elsewhere
    (the encoding of :func:`_tl_in_water`)."""
    mark = np.where(np.isposinf(tl), 0.0, np.where(np.isneginf(tl), 1.0, np.nan))
    return np.ma.masked_invalid(mark)


def _draw_marks(ax: plt.Axes, sl: dict[str, Any], draw) -> None:
    """Receivers without a loss to show, in their own colours over the TL
    image, with a legend entry per kind present. ``draw(data, style, False)``
    draws the given cells of the slice in its own geometry."""
    marks = _marks(np.asarray(sl["tl"], dtype=np.float64))
    counts = [int(np.count_nonzero(marks.filled(-1.0) == k)) for k in (0, 1)]
    if not any(counts):
        return
    draw(marks, dict(cmap=MARK_CMAP, vmin=-0.5, vmax=1.5, rasterized=True), False)
    handles = [Patch(facecolor=MARK_COLORS[k], edgecolor="0.3", lw=0.5,
                     label=f"{MARK_LABELS[k]} ({counts[k]})") for k in (0, 1) if counts[k]]
    ax.legend(handles=handles, loc="lower right", fontsize=8, framealpha=0.85)


def _track(h0: float, h1: float, to_xy) -> dict[str, np.ndarray]:
    """A slice's horizontal line sampled finely enough to draw the seabed
    under it: h along the slice (m) with the (x, y) it maps to."""
    h = np.linspace(h0, h1, 400)
    x, y = to_xy(h)
    return {"h": h, "x": np.broadcast_to(x, h.shape), "y": np.broadcast_to(y, h.shape)}


def tl_slice(result: FieldResult, freq_index: int = 0, plane: str = "auto",
             index: int | None = None, source: Any = None,
             seabed: Any = None) -> dict[str, Any]:
    """Pick a 2-D slice of the TL grid for plotting.

    ``plane`` is "range-depth" (a vertical slice along whichever of x or y
    varies; with a full 3-D grid along y at the x index ``index``), "xy" (a
    horizontal slice at depth index ``index``) or "auto": range-depth when x
    or y is a single value, otherwise xy at the depth nearest the source.
    Returns a dict with h (horizontal coordinate, m), v (vertical, m), tl
    (2-D array shaped (len(v), len(h)), NaN below the ``seabed``, +inf in
    the water where no beam arrived, -inf where the pressure is NaN), kind,
    labels, the slice's horizontal ``track`` and ``source_h``, the source's
    position along h when the slice passes through it (else None).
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
        coord, fixed_name, fixed = y, "x", x[i]
        data = tl[i, :, :].T
        through_source = src is not None and np.isclose(fixed, src[0])
    else:
        j = index if index is not None else (
            int(np.argmin(np.abs(y - src[1]))) if src is not None else 0)
        coord, fixed_name, fixed = x, "y", y[j]
        data = tl[:, j, :].T
        through_source = src is not None and np.isclose(fixed, src[1])
    origin = src[1 if along_y else 0] if src is not None else 0.0
    # A slice through the source reads as range from it; one that spans both
    # sides, or misses the source, keeps the plain coordinate so the axis is
    # not mislabelled.
    as_range = through_source and bool(np.all(coord >= origin))
    shift = origin if as_range else 0.0
    h = coord - shift
    h_label = "Range (km)" if as_range else f"{'y' if along_y else 'x'} (km)"

    def to_xy(hh):
        return (fixed, hh + shift) if along_y else (hh + shift, fixed)

    return {"kind": "range-depth", "h": h, "v": z, "tl": data, "h_label": h_label,
            "fixed": f"{fixed_name} = {fixed / 1000:g} km", "fixed_value": fixed,
            "track": _track(h.min(), h.max(), to_xy),
            "source_h": origin - shift if through_source else None}


def polar_slice(field: PolarField, freq_index: int = 0, view: str = "auto",
                index: int | None = None, source: Any = None,
                seabed: Any = None) -> dict[str, Any]:
    """A 2-D slice of a polar field: "range-depth" along bearing ``index``
    (default the middle bearing) or "plan" at depth ``index`` (default the
    depth nearest the source); "auto" is the plan view when the fan has two
    or more bearings and ranges, else the range–depth view. Same keys as
    :func:`tl_slice`; a plan also carries the cell corners ``corner_x`` and
    ``corner_y`` (m)."""
    src = _source_xyz(source)
    tl = _tl_in_water(field, freq_index, _seabed(seabed))  # (nb, nr, nz)
    b, r, z = field.bearing_deg, field.range_m, field.z_m
    ox, oy = field.origin_m
    if view == "auto":
        view = "plan" if b.size > 1 and r.size > 1 else "range-depth"
    if view == "plan":
        k = index if index is not None else (
            int(np.argmin(np.abs(z - src[2]))) if src is not None else 0)
        # Cells span half-way to the neighbouring bearings and ranges; arcs
        # are cut into 1° chords so that wide bearing steps stay round.
        b_edges = _cell_edges(b, 1.0)
        steps = max(1, int(np.ceil(np.max(np.diff(b_edges)))))
        fine = np.concatenate([np.linspace(b_edges[j], b_edges[j + 1], steps + 1)[:-1]
                               for j in range(b.size)] + [b_edges[-1:]])
        gb, gr = np.meshgrid(np.radians(fine), np.maximum(_cell_edges(r, 1.0), 0.0),
                             indexing="ij")
        return {"kind": "plan", "tl": np.repeat(tl[:, :, k], steps, axis=0),
                "corner_x": ox + gr * np.sin(gb), "corner_y": oy + gr * np.cos(gb),
                "fixed": f"depth {z[k]:g} m", "fixed_value": z[k]}
    if view != "range-depth":
        raise ValueError(f"unknown view {view!r}")
    k = index if index is not None else b.size // 2
    s, c = np.sin(np.radians(b[k])), np.cos(np.radians(b[k]))
    at_origin = src is not None and np.allclose(src[:2], field.origin_m)
    return {"kind": "range-depth", "h": r, "v": z, "tl": tl[k].T, "h_label": "Range (km)",
            "fixed": f"bearing {b[k]:g}°", "fixed_value": b[k],
            "track": _track(0.0 if at_origin else r.min(), r.max(),
                            lambda hh: (ox + hh * s, oy + hh * c)),
            "source_h": 0.0 if at_origin else None}


def _cell_edges(centres: np.ndarray, lone_width: float) -> np.ndarray:
    """Cell boundaries half-way between centres, the end cells as wide as
    their neighbour (``lone_width`` for a single centre)."""
    if centres.size == 1:
        return centres[0] + np.array([-0.5, 0.5]) * lone_width
    mid = 0.5 * (centres[1:] + centres[:-1])
    return np.concatenate([[2 * centres[0] - mid[0]], mid, [2 * centres[-1] - mid[-1]]])


def _points_slice(result: FieldResult, freq_index: int, bed: Seabed | None) -> dict[str, Any]:
    return {"kind": "points", "xy": result.receiver_positions_m[:, :2],
            "tl": _tl_in_water(result, freq_index, bed).reshape(-1),
            "fixed": f"{result.n_receivers} receivers"}


def _slice_of(result: FieldResult | PolarField, freq_index: int, plane: str,
              index: int | None, src, bed) -> dict[str, Any]:
    if isinstance(result, PolarField):
        return polar_slice(result, freq_index, "auto" if plane == "auto" else (
            "plan" if plane == "xy" else plane), index, src, bed)
    if result.is_grid:
        return tl_slice(result, freq_index, plane, index, src, bed)
    return _points_slice(result, freq_index, bed)


def _draw_slice(ax: plt.Axes, sl: dict[str, Any], src, bed, colormap, vmin: float,
                vmax: float):
    """Draw one slice with fixed colour limits; returns the image."""
    data = np.ma.masked_invalid(sl["tl"])
    style = dict(cmap=colormap, vmin=vmin, vmax=vmax, rasterized=True)

    def draw(values, how, layer=True):
        if sl["kind"] == "range-depth":
            return ax.pcolormesh(sl["h"] / 1000, sl["v"], values, shading="nearest", **how)
        if sl["kind"] == "points":
            return _plot_tl_points(ax, sl["xy"] / 1000, values, how, layer)
        if sl["kind"] == "plan":
            return ax.pcolormesh(sl["corner_x"] / 1000, sl["corner_y"] / 1000, values,
                                 shading="flat", **how)
        return ax.pcolormesh(sl["h"] / 1000, sl["v"] / 1000, values, shading="nearest", **how)

    image = draw(data, style)
    _draw_marks(ax, sl, draw)
    if sl["kind"] == "range-depth":
        _decorate_range_depth(ax, sl, src, bed)
        return image
    ax.set_xlabel("x (km)")
    ax.set_ylabel("y (km)")
    ax.set_aspect("equal", adjustable="datalim" if sl["kind"] == "points" else "box")
    if bed is not None and not bed.is_flat and sl["kind"] != "points":
        _seabed_contours(ax, bed, ax.get_xlim(), ax.get_ylim(), color="white")
    if src is not None:
        ax.plot(src[0] / 1000, src[1] / 1000, marker="*", ms=13, color="white",
                mec="black", ls="none", zorder=5)
    return image


def _tl_window(slices: Sequence[dict[str, Any]], vmin: float | None,
               vmax: float | None) -> tuple[float, float, str]:
    """Colour limits shared by the slices, and how they were chosen (for the
    colour-bar label)."""
    lo, hi = default_tl_limits(np.concatenate(
        [np.ma.masked_invalid(sl["tl"]).compressed() for sl in slices]))
    if vmin is None and vmax is None:
        how = f"1st percentile + {hi - lo:g} dB"
    elif vmin is not None and vmax is not None:
        how = "as given"
    else:
        how = "partly from the 1st percentile"
    vmin = lo if vmin is None else float(vmin)
    vmax = hi if vmax is None else float(vmax)
    return vmin, vmax, f"TL (dB re 1 m)\nwindow {vmin:g}–{vmax:g} dB ({how})"


def plot_tl(result: FieldResult | PolarField, ax: plt.Axes | None = None,
            freq_index: int = 0, plane: str = "auto", index: int | None = None,
            source: Any = None, seabed: Any = None, vmin: float | None = None,
            vmax: float | None = None, cmap: str = TL_CMAP, colorbar: bool = True):
    """Transmission loss (dB re 1 m) of one frequency on a slice of a grid
    (:func:`tl_slice`) or of a polar field (:func:`polar_slice`), or at the
    receiver points of an array (horizontal view). Unset colour limits come
    from :func:`default_tl_limits`; the colour bar states the window.
    Returns the image (a QuadMesh, TriMesh or PathCollection)."""
    if ax is None:
        _, ax = plt.subplots(figsize=(8, 4.5), layout="constrained")
    src = _source_xyz(source)
    bed = _seabed(seabed)
    sl = _slice_of(result, freq_index, plane, index, src, bed)
    vmin, vmax, window = _tl_window([sl], vmin, vmax)
    image = _draw_slice(ax, sl, src, bed, _tl_colormap(cmap), vmin, vmax)
    ax.set_title(f"Transmission loss, {_freq_label(result, freq_index)} ({sl['fixed']})")
    if colorbar:
        cb = ax.figure.colorbar(image, ax=ax, extend="both", pad=0.02)
        cb.set_label(window)
    return image


def plot_tl_lines(result: FieldResult | PolarField, depths_m: Any, ax: plt.Axes | None = None,
                  freq_index: int = 0, index: int | None = None, source: Any = None,
                  seabed: Any = None):
    """TL (dB re 1 m, growing downward) against range at the receiver depths
    nearest ``depths_m``, along the range–depth slice that :func:`plot_tl`
    would draw (``index`` as there). Receivers that no beam reached or whose
    pressure is NaN break the line and are marked along the bottom in the
    colours of the TL map, named in the legend; receivers in the seabed
    break it too. Returns the axes."""
    if ax is None:
        _, ax = plt.subplots(figsize=(8, 4.5), layout="constrained")
    src = _source_xyz(source)
    sl = _slice_of(result, freq_index, "range-depth", index, src, _seabed(seabed))
    if sl["kind"] != "range-depth":
        raise ValueError("TL lines need receivers along range and depth: a grid or a polar "
                         "fan (velmtools.split_array finds them in an array)")
    h_km, v, tl = sl["h"] / 1000, sl["v"], np.asarray(sl["tl"], dtype=np.float64)
    rows = sorted({int(np.argmin(np.abs(v - d)))
                   for d in np.atleast_1d(np.asarray(depths_m, dtype=np.float64))})
    marked = np.zeros((2, h_km.size), dtype=bool)
    for row in rows:
        ax.plot(h_km, np.where(np.isfinite(tl[row]), tl[row], np.nan), lw=1.2,
                label=f"depth {v[row]:g} m")
        marks = _marks(tl[row]).filled(-1.0)
        marked |= np.stack([marks == 0, marks == 1])
    for k in (0, 1):
        if marked[k].any():
            ax.plot(h_km[marked[k]], np.full(np.count_nonzero(marked[k]), 0.02), ls="none",
                    marker="|", ms=10, mew=2, color=MARK_COLORS[k],
                    transform=ax.get_xaxis_transform(), label=MARK_LABELS[k])
    if not ax.yaxis_inverted():
        ax.invert_yaxis()  # loss grows downward: the loud field on top
    ax.set_xlabel(sl["h_label"])
    ax.set_ylabel("TL (dB re 1 m)")
    ax.set_title(f"Transmission loss, {_freq_label(result, freq_index)} ({sl['fixed']})")
    ax.grid(True, lw=0.4, alpha=0.5)
    ax.legend(fontsize=8, framealpha=0.85)
    return ax


def tl_lines_figure(result: FieldResult, config: Mapping[str, Any] | None = None,
                    depths_m: Any = None, freq_index: int = 0) -> plt.Figure:
    """TL against range (:func:`plot_tl_lines`) at ``depths_m`` (default the
    source depth) for a grid, or for the first field that
    :func:`~velmtools.layout.split_array` finds among array receivers."""
    source = config["source"] if config else None
    src = _source_xyz(source)
    field: FieldResult | PolarField = result
    if not result.is_grid:
        split = split_array(result, None if src is None else src[:2])
        if not split.fields:
            raise ValueError("TL lines need receivers along range and depth; these array "
                             "receivers form no grid or polar fan")
        field = split.fields[0]
    if depths_m is None:
        if src is None:
            raise ValueError("TL lines need depths, or a configuration with the source")
        depths_m = [src[2]]
    fig, ax = plt.subplots(figsize=(8, 4.5), layout="constrained")
    plot_tl_lines(field, depths_m, ax, freq_index, source=source,
                  seabed=config["bathymetry"] if config else None)
    return fig


def _tl_colormap(cmap: str):
    return plt.get_cmap(cmap).with_extremes(bad=SEABED_COLOR)


def _plot_tl_points(ax, xy_km: np.ndarray, data: np.ma.MaskedArray, style: dict[str, Any],
                    layer: bool = True):
    """The TL ``layer`` (interpolated where the points allow it, masked
    points in the colour map's bad colour), or an overlay: only the points
    that are not masked."""
    unique_xy = np.unique(np.round(xy_km, 9), axis=0)
    if layer and unique_xy.shape[0] == xy_km.shape[0] and xy_km.shape[0] >= 3 and \
            np.linalg.matrix_rank(xy_km - xy_km.mean(axis=0)) == 2:
        # Scattered horizontal points: interpolate on their triangulation.
        return ax.tripcolor(xy_km[:, 0], xy_km[:, 1], data.filled(np.nan),
                            shading="gouraud", **style)
    return ax.scatter(xy_km[:, 0], xy_km[:, 1], c=data.filled(np.nan), s=16,
                      plotnonfinite=layer, edgecolors="none", **style)


def _decorate_range_depth(ax, sl, src, bed):
    ax.set_xlabel(sl["h_label"])
    ax.set_ylabel("Depth (m)")
    h, v = sl["h"], sl["v"]
    top = min(0.0, float(v.min()))
    bottom = float(v.max())
    if bed is not None:
        # The seabed exactly under the slice's own line: a vertical slice is
        # a straight horizontal track, so this is its true cross-section.
        track = sl["track"]
        depth = bed.depth_at(track["x"], track["y"])
        bottom = max(bottom, float(depth.max()) * 1.02)
        ax.fill_between(track["h"] / 1000, depth, bottom, color=SEABED_COLOR, zorder=3,
                        lw=0)
        ax.plot(track["h"] / 1000, depth, color="black", lw=1.0, zorder=4)
    if src is not None and sl["source_h"] is not None:
        ax.plot(sl["source_h"] / 1000, src[2], marker="*", ms=13, color="white",
                mec="black", ls="none", zorder=5, clip_on=False)
    ax.set_xlim(min(h.min(), sl["track"]["h"].min()) / 1000, h.max() / 1000)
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
        ax_plan.set_title(f"Plan view: {_ray_count(shown['plan'].size, len(paths))}")

    if ax_elev is not None:
        members = np.arange(len(paths))
        varying = bed is not None and not bed.is_flat and bool(paths)
        if varying:
            az = launch_azimuths_deg(paths)
            fan = np.unique(np.round(az[np.isfinite(az)], 3))
            want = np.median(az[np.isfinite(az)]) if azimuth_deg is None else azimuth_deg
            chosen = fan[np.argmin(np.abs(fan - want))]
            members = np.flatnonzero(np.abs(az - chosen) < 1e-3)
        shown["elev"] = draw(ax_elev, members, lambda p: np.column_stack(
            [_ray_range(p, origin) / 1000, p[:, 2]]))
        drawn = [paths[k] for k in shown["elev"]]
        r_max = max((_ray_range(p, origin).max() for p in drawn), default=1000.0)
        z_max = max((p[:, 2].max() for p in drawn), default=1.0)
        if bed is not None:
            r = np.linspace(0.0, r_max, 300)
            if varying:
                # One profile cannot serve rays that part horizontally: the
                # solid seabed starts below the deepest depth under any drawn
                # track, and the band above it holds the seabed depths the
                # tracks pass over, so no ray is drawn inside solid ground.
                shallow, deep = _seabed_band(bed, drawn, origin, r)
                straight = bed.depth_at(origin[0] + r * np.sin(np.radians(chosen)),
                                        origin[1] + r * np.cos(np.radians(chosen)))
                reached = np.isfinite(deep)
                shallow = np.where(reached, shallow, straight)
                deep = np.where(reached, deep, straight)
                z_max = max(z_max, float(deep.max()))
                ax_elev.fill_between(r / 1000, shallow, deep, color=SEABED_COLOR,
                                     alpha=0.35, lw=0, zorder=0,
                                     label="seabed depths under the drawn rays' tracks")
                ax_elev.plot(r / 1000, shallow, color="black", lw=0.6, ls=":", zorder=4)
                ax_elev.fill_between(r / 1000, deep, z_max * 1.03, color=SEABED_COLOR,
                                     lw=0, zorder=0,
                                     label="below the seabed under every track")
                ax_elev.plot(r / 1000, deep, color="black", lw=1.0, zorder=4)
                ax_elev.legend(loc="lower left", fontsize=8, framealpha=0.8)
            else:
                depth = np.full_like(r, bed.depth_m.flat[0])
                z_max = max(z_max, float(depth.max()))
                ax_elev.fill_between(r / 1000, depth, z_max * 1.03, color=SEABED_COLOR,
                                     lw=0, zorder=0)
                ax_elev.plot(r / 1000, depth, color="black", lw=1.0, zorder=4)
        ax_elev.plot(0.0, origin[2], marker="*", ms=12, color="white", mec="black",
                     ls="none", zorder=5, clip_on=False)
        ax_elev.set_xlim(0.0, r_max / 1000)
        ax_elev.set_ylim(z_max * 1.03, 0.0)  # depth grows downward
        ax_elev.set_xlabel("Range (km)")
        ax_elev.set_ylabel("Depth (m)")
        what = _ray_count(shown["elev"].size, members.size)
        ax_elev.set_title(f"Elevation view: {what} launched at azimuth {chosen:g}°"
                          if varying else f"Elevation view: {what}, range from the source")

    mappable = plt.cm.ScalarMappable(norm=norm, cmap=cmap)
    mappable.set_array(value)
    mappable.velm_bin_labels = labels  # type: ignore[attr-defined]
    mappable.velm_bin_edges = edges  # type: ignore[attr-defined]
    mappable.velm_color_by = color_by  # type: ignore[attr-defined]
    mappable.velm_shown = {k: v.size for k, v in shown.items()}  # type: ignore[attr-defined]
    return mappable


def _ray_count(drawn: int, of: int) -> str:
    if drawn == of:
        return f"all {of} rays" if of != 1 else "the one ray"
    return f"{drawn} of {of} rays"


def _seabed_band(bed: Seabed, paths: Sequence[np.ndarray], origin: np.ndarray,
                 r: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Shallowest and deepest seabed under a set of ray tracks at each
    horizontal range of the even grid r (metres); NaN where no track passes.
    Every stretch counts, outward or back: a ray turned back by a seamount
    flank crosses other ground on its way back."""
    step = r[1] - r[0]
    shallow = np.full(r.size, np.inf)
    deep = np.full(r.size, -np.inf)
    for p in paths:
        # Resample the track at half the grid step so that every bin it
        # crosses receives a sample.
        along = np.concatenate([[0.0], np.cumsum(np.hypot(*np.diff(p[:, :2], axis=0).T))])
        s = np.linspace(0.0, along[-1], max(2, int(np.ceil(2 * along[-1] / step)) + 1))
        x, y = np.interp(s, along, p[:, 0]), np.interp(s, along, p[:, 1])
        k = np.clip(np.round(np.hypot(x - origin[0], y - origin[1]) / step).astype(int),
                    0, r.size - 1)
        under = bed.depth_at(x, y)
        np.minimum.at(shallow, k, under)
        np.maximum.at(deep, k, under)
    passed = np.isfinite(deep)
    return np.where(passed, shallow, np.nan), np.where(passed, deep, np.nan)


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
# Standard figures

def tl_figure(result: FieldResult, config: Mapping[str, Any] | None = None,
              freq_index: int = 0, vmin: float | None = None, vmax: float | None = None,
              plane: str = "auto", index: int | None = None,
              max_bearings: int = 3) -> plt.Figure:
    """TL figure: on a range–depth slice the sound-speed profile at the
    source stands to the left with a shared depth axis. Array receivers
    with recognisable structure get :func:`array_tl_figure` (a polar fan
    with range–depth slices along up to ``max_bearings`` bearings)."""
    source = config["source"] if config else None
    seabed = config["bathymetry"] if config else None
    if not result.is_grid:
        src = _source_xyz(source)
        split = split_array(result, None if src is None else src[:2])
        if split.fields:
            return array_tl_figure(split, config, freq_index, vmin, vmax, max_bearings)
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


def array_tl_figure(split: ArraySplit, config: Mapping[str, Any] | None = None,
                    freq_index: int = 0, vmin: float | None = None,
                    vmax: float | None = None, max_bearings: int = 3) -> plt.Figure:
    """Every subset that :func:`~velmtools.layout.split_array` found, drawn
    as a field with one shared colour window: grids as in :func:`plot_tl`,
    a polar fan as a plan at the source depth plus range–depth slices along
    up to ``max_bearings`` evenly chosen bearings, and the remaining
    receivers as points."""
    src = _source_xyz(config["source"] if config else None)
    bed = _seabed(config["bathymetry"] if config else None)
    panels = []  # (field, plane, index, what)
    for f in split.fields:
        if isinstance(f, PolarField):
            n_b, n_r, n_z = f.shape[1:]
            if n_b > 1 and n_r > 1:
                panels.append((f, "plan", None, "polar fan"))
            if n_r > 1 and n_z > 1:
                for k in _spread(f.bearing_deg, max_bearings):
                    panels.append((f, "range-depth", k, "polar fan"))
        else:
            n_x, n_y, n_z = f.shape[1:]
            what = ("horizontal plane" if n_z == 1 else
                    "vertical slice" if n_x == 1 or n_y == 1 else "3-D grid")
            panels.append((f, "auto", None, what))
    if split.rest is not None:
        panels.append((split.rest, "auto", None, "not in a field"))
    slices = [_slice_of(f, freq_index, plane, k, src, bed) for f, plane, k, _ in panels]
    vmin, vmax, window = _tl_window(slices, vmin, vmax)

    ncols = 1 if len(panels) == 1 else 2
    nrows = -(-len(panels) // ncols)
    fig, axes = plt.subplots(nrows, ncols, figsize=(6.0 * ncols + 1.2, 4.0 * nrows),
                             squeeze=False, layout="constrained")
    colormap = _tl_colormap(TL_CMAP)
    for ax, sl, (_, _, _, what) in zip(axes.flat, slices, panels):
        image = _draw_slice(ax, sl, src, bed, colormap, vmin, vmax)
        ax.set_title(f"{what}, {sl['fixed']}", fontsize=10)
    for ax in axes.flat[len(panels):]:
        ax.set_visible(False)
    used = list(axes.flat[:len(panels)])
    cb = fig.colorbar(image, ax=used, extend="both", pad=0.02)
    cb.set_label(window)
    first = split.fields[0]
    title = (f"Transmission loss, {_freq_label(first, freq_index)}: "
             f"{len(split.fields)} field{'s' if len(split.fields) > 1 else ''} found in the array")
    if split.rest is not None:
        title += f", {split.rest.n_receivers} receivers outside them"
    fig.suptitle(title)
    return fig


def _spread(bearing_deg: np.ndarray, count: int) -> list[int]:
    """Indices of up to ``count`` bearings spread evenly over the fan (over
    the whole circle when the fan closes on itself)."""
    n = bearing_deg.size
    step = bearing_deg[1] - bearing_deg[0] if n > 1 else 0.0
    closed = n > 1 and abs(n * step - 360.0) < 1e-6 * 360.0
    picks = np.linspace(0, n if closed else n - 1, min(n, count), endpoint=not closed)
    return sorted({int(k) for k in picks.round().astype(int) % n})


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
    return fig
