"""What a run will cost, measured on a sample of its fan before it starts.

A run's work is its rays × their steps × the receivers each step's beam
reaches, and how many a beam reaches depends on the fan, the receivers and
the boundaries in ways no formula from the configuration gets within a factor
of ten (a wedge's upslope rays bounce many times, and every bounce near a
receiver adds image beams). Every ray's cost is its own, though: tracing it
and adding its beam do not depend on the other rays. So
:func:`estimate_cost` runs an evenly thinned sample of the fan (about
SAMPLE_RAYS rays, the first two angles of each list kept so that the beams
keep the widths of the whole fan), counts their steps and scales the time by
the number of rays. The command line prints the estimate before long runs.
"""

from __future__ import annotations

import copy
import math
import time
from dataclasses import dataclass
from typing import Any, Callable, Mapping

import numpy as np

# Rays of the sample: a fraction of a second for any fan that takes long.
SAMPLE_RAYS = 64
# Fans with fewer rays than this run without a sample: the sample would be a
# noticeable part of the run.
MIN_RAYS_TO_SAMPLE = 1000
# Bytes per stored path point: the module's list of three Python floats
# (152), the float64 array of the result (24), the engine's trace (12).
PATH_POINT_BYTES = 188
# Runs expected to take longer than this, or whose stored paths need more
# memory than this, are announced.
LONG_RUN_S = 10.0
LARGE_PATHS_BYTES = 256 * 2**20


@dataclass(frozen=True)
class CostEstimate:
    """A run's rays, its mean steps per ray and time from the sample, and
    the memory of its stored paths."""
    rays: int
    receivers: int
    sample_rays: int
    steps_per_ray: float
    sample_seconds: float

    @property
    def seconds(self) -> float:
        """The whole run's time, scaled from the sample's."""
        return self.sample_seconds * self.rays / max(self.sample_rays, 1)

    @property
    def path_bytes(self) -> float:
        """Memory of the stored paths (``beam.store_ray_paths``, --rays)."""
        return self.rays * (self.steps_per_ray + 1.0) * PATH_POINT_BYTES

    def is_long(self, store_paths: bool) -> bool:
        return self.seconds > LONG_RUN_S or (store_paths and self.path_bytes > LARGE_PATHS_BYTES)

    def describe(self, store_paths: bool) -> str:
        text = (f"{self.rays:,} rays × about {self.steps_per_ray:,.0f} steps each × "
                f"{self.receivers:,} receivers: about {_duration(self.seconds)} "
                f"(from {self.sample_rays} rays of the fan in {self.sample_seconds:.2g} s)")
        if store_paths:
            text += (f"; the ray paths of --rays take about {_size(self.path_bytes)} "
                     f"of memory")
        return text


def sample_fan(config: Mapping[str, Any], rays: int = SAMPLE_RAYS) -> dict[str, Any]:
    """A copy of ``config`` launching about ``rays`` rays: every k-th angle
    of both launch lists, their first two always kept (the engine takes the
    beams' widths from the spacing of those two)."""
    src = config["source"]
    elev, azim = list(src["launch_elev_deg"]), list(src["launch_azim_deg"])
    # Both lists thinned alike, as far as the shorter one allows.
    n_el, n_az = max(len(elev), 1), max(len(azim), 1)
    keep_az = min(float(n_az), max(1.0, math.sqrt(rays * n_az / n_el)))
    keep_el = min(float(n_el), max(1.0, rays / keep_az))

    def thin(angles: list[Any], keep: float) -> list[Any]:
        stride = max(1, math.ceil(len(angles) / keep))
        kept = sorted({0, 1} & set(range(len(angles))) | set(range(0, len(angles), stride)))
        return [angles[i] for i in kept]

    out = copy.deepcopy(dict(config))
    out["source"] = dict(out["source"], launch_elev_deg=thin(elev, keep_el),
                         launch_azim_deg=thin(azim, keep_az))
    return out


def estimate_cost(config: Mapping[str, Any], runner: Callable[[Any], Mapping[str, Any]],
                  clock: Callable[[], float] = time.perf_counter) -> CostEstimate:
    """Run :func:`sample_fan` of ``config`` with ``runner``
    (``velm.run_simulation``) and scale it to the whole fan. The sample runs
    with its paths stored, to count their steps, and without progress
    output; it raises what the runner raises."""
    sample = sample_fan(config)
    sample["beam"] = dict(sample["beam"], store_ray_paths=True, show_progress=False)
    start = clock()
    result = runner(sample)
    seconds = clock() - start
    points = [len(path) for path in result.get("ray_paths", ())]
    shape = result["pressure_field"]["shape"]
    src = config["source"]
    return CostEstimate(rays=len(src["launch_elev_deg"]) * len(src["launch_azim_deg"]),
                        receivers=int(np.prod(shape[1:])), sample_rays=len(points),
                        steps_per_ray=max(float(np.mean(points)) - 1.0, 0.0) if points else 0.0,
                        sample_seconds=seconds)


def _duration(seconds: float) -> str:
    if seconds < 90:
        return f"{seconds:.2g} s"
    if seconds < 5400:
        return f"{seconds / 60:.2g} min"
    return f"{seconds / 3600:.2g} h"


def _size(nbytes: float) -> str:
    for unit, scale in (("GiB", 2**30), ("MiB", 2**20)):
        if nbytes >= scale:
            return f"{nbytes / scale:.3g} {unit}"
    return f"{nbytes / 1024:.3g} KiB"
