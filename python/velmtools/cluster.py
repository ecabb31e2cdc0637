"""The launch fan on a Dask cluster, merged exactly.

    import velmtools as vt
    res = vt.run_distributed(cfg, n_workers=2)            # a LocalCluster of 2 processes
    res = vt.run_distributed(cfg, client=Client(address))  # an existing cluster

The fan is cut into consecutive blocks of launch indices; each block is one
task calling ``velm.run_fan_block`` on a worker, and the partial results are
merged on the workers as a tree that keeps launch order (the merge of
:mod:`velmtools.merge`), so the answer is that of ``velm.run_simulation``:
delays, amplitudes and paths identical, pressures equal to single-precision
rounding. The configuration is sent to the cluster once; only the merged
result comes back to the client.

Needs the optional ``dask`` and ``distributed`` packages (``pip install
velm[dask]``) and ``velm`` installed on every worker.
"""

from __future__ import annotations

import copy
import math
import os
import sys
import time
import warnings
from typing import Any, Callable, Mapping, TextIO

from ._extras import require
from .config import n_rays as fan_ray_count
from .merge import fan_blocks, merge_results, pack_result
from .results import FieldResult

# Default blocks shrink as the fan is handed out (guided self-scheduling):
# each takes 1/GUIDED_SHARE of the rays still unassigned per worker thread,
# and none is smaller than 1/SMALLEST_SHARE of an even share. The first
# blocks are large, so the per-block cost (reading the configuration,
# building the environment, sending a full-size partial field, a scheduler
# round trip) is paid on few of them; the last are small, so when rays
# differ in cost (a shadow zone, a steep fan hitting the seabed) the workers
# still finish within a small block of one another.
GUIDED_SHARE = 2
SMALLEST_SHARE = 16

# Background work of a Dask process that only serves its dashboard and
# diagnostics: a statistical profiler sampling every thread every 10 ms,
# event-loop health ticks every 20 ms, memory and system samples several
# times a second. On a machine whose cores all run blocks this time is
# taken from the rays; the runner's own cluster turns the profiler off and
# samples the rest about once a second.
QUIET_CLUSTER_CONFIG = {
    "distributed.worker.profile.enabled": False,
    "distributed.admin.tick.interval": "1s",
    "distributed.worker.memory.monitor-interval": "1s",
    "distributed.admin.system-monitor.interval": "2s",
}


def _require_distributed():
    return require("distributed", "dask", "the Dask runner")


class BlockStopped(Exception):
    """A block's velm.FatalError on its way to the client.

    The engine's fatal error derives from BaseException, which distributed's
    event loops do not expect from a task (the client's loop breaks on it);
    the task raises this instead, and the client raises velm.FatalError
    again with the same message."""


def _run_block(config: Mapping[str, Any], start: int, stop: int) -> dict[str, Any]:
    """Task: one block, packed for the trip to its merge."""
    import velm
    # The client has already read the configuration and shown its warnings.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return pack_result(velm.run_fan_block(config, start, stop, compact=True))
        except velm.FatalError as stop_error:
            raise BlockStopped(*stop_error.args) from None


def checked_ray_count(config: Mapping[str, Any]) -> int:
    """Read ``config`` (the dictionary form) as ``velm.run_simulation``
    would, on this process: the same warnings, RuntimeError for an invalid
    configuration, and the engine's stops while it builds the environment.
    Returns the number of rays. Traces no ray."""
    import velm
    if not isinstance(config, Mapping):
        raise TypeError(f"the Dask runner takes a configuration dictionary, "
                        f"got {type(config).__name__}")
    velm.run_fan_block(config, 0, 0, compact=True)
    return fan_ray_count(config)


def default_blocks(n_rays: int, worker_threads: int) -> list[tuple[int, int]]:
    """Consecutive blocks (start, stop) covering launch indices
    0..n_rays-1, shrinking in launch order (see GUIDED_SHARE): about six
    blocks per worker thread, at most one per ray; an empty fan gives one
    empty block."""
    threads = max(1, worker_threads)
    smallest = max(1, math.ceil(n_rays / (SMALLEST_SHARE * threads)))
    blocks, start = [], 0
    while start < n_rays:
        left = n_rays - start
        size = max(smallest, math.ceil(left / (GUIDED_SHARE * threads)))
        # A remainder below the smallest size joins the block before it.
        stop = n_rays if left - size < smallest else start + size
        blocks.append((start, stop))
        start = stop
    return blocks or [(0, 0)]


def _progress_printer(progress: TextIO | bool | None, n_blocks: int,
                      n_rays: int) -> Callable[[int, tuple[int, int]], None]:
    stream = sys.stderr if progress is True else progress or None
    start_time = time.perf_counter()
    rays_done = 0

    def report(blocks_done: int, block: tuple[int, int]) -> None:
        nonlocal rays_done
        rays_done += block[1] - block[0]
        if stream is None:
            return
        percent = 100.0 * rays_done / n_rays if n_rays else 100.0
        print(f"velmtools: block {blocks_done}/{n_blocks} done (rays {block[0]}-{block[1] - 1}), "
              f"{rays_done}/{n_rays} rays ({percent:.1f}%), "
              f"{time.perf_counter() - start_time:.1f} s", file=stream, flush=True)
    return report


def _merge_tree(client, parts: list, priority: int) -> Any:
    """Merges futures pairwise, neighbours only, so that every merge has the
    lower launch indices on its left; returns the future of the root. The
    merges run at `priority`, ahead of queued blocks, so that a partial is
    merged (and freed) as soon as its neighbour is done and only the last
    few merges wait for the last block."""
    while len(parts) > 1:
        merged = [client.submit(merge_results, parts[i], parts[i + 1], pure=False,
                                priority=priority)
                  for i in range(0, len(parts) - 1, 2)]
        if len(parts) % 2:
            merged.append(parts[-1])
        parts = merged
    return parts[0]


def run_blocks(config: Mapping[str, Any], client, *, n_blocks: int | None = None,
               progress: TextIO | bool | None = True) -> dict[str, Any]:
    """Run ``config`` on the cluster of ``client`` and return the merged
    result dictionary (compact form, see :func:`velmtools.merge.pack_result`).

    ``n_blocks`` cuts the fan into that many blocks of equal size
    (:func:`velmtools.fan_blocks`); by default :func:`default_blocks` for the
    cluster's worker threads. Blocks start in launch order. ``progress`` receives one line per finished block (True:
    standard error, None or False: silent); the engine's own display is turned off on the workers. A fatal
    stop in any block cancels the others and is raised here as
    ``velm.FatalError``.
    """
    distributed = _require_distributed()
    n_rays = checked_ray_count(config)
    if n_blocks is None:
        blocks = default_blocks(n_rays, sum(client.nthreads().values()))
    else:
        blocks = fan_blocks(n_rays, n_blocks)

    # The engine's display would go to the workers' logs; the client shows
    # finished blocks instead. Nothing else differs from the caller's.
    task_config = copy.deepcopy(dict(config))
    task_config["beam"] = {**task_config["beam"], "show_progress": False}
    # On every worker before the first block, so that no block waits for a
    # copy and the scheduler places blocks by load alone.
    [config_future] = client.scatter([task_config], hash=False, broadcast=True)

    # Descending priorities keep launch order, largest blocks first.
    futures = [client.submit(_run_block, config_future, start, stop, pure=False,
                             priority=len(blocks) - k)
               for k, (start, stop) in enumerate(blocks)]
    block_of = {future.key: block for future, block in zip(futures, blocks)}
    root = _merge_tree(client, futures, priority=len(blocks) + 1)
    report = _progress_printer(progress, len(blocks), n_rays)
    finished = distributed.as_completed(futures)
    # The merges hold the blocks they need; the client keeps none, so each
    # partial is released as soon as it is merged.
    del futures
    try:
        for done, future in enumerate(finished, start=1):
            if future.status == "error":
                future.result()  # raises the block's exception here
            report(done, block_of[future.key])
            del future
        return root.result()
    except BaseException as error:
        # The queued blocks are dropped with the last references to them;
        # those running finish on their own and are discarded.
        finished.clear()
        root.cancel()
        if isinstance(error, BlockStopped):
            import velm
            raise velm.FatalError(*error.args) from None
        raise


def run_distributed(config: Mapping[str, Any], client=None, *, n_workers: int | None = None,
                    engine_threads: int | None = None, n_blocks: int | None = None,
                    progress: TextIO | bool | None = True) -> FieldResult:
    """Run ``config`` on a Dask cluster and return the same FieldResult as a
    local ``FieldResult.from_dict(velm.run_simulation(config))``.

    client          a ``distributed.Client``; None starts a LocalCluster of
                    ``n_workers`` processes (default: os.cpu_count()) on the
                    loopback interface, closed again on every exit
    engine_threads  engine threads per worker process of that LocalCluster
                    (VELM_NUM_THREADS); default cpu_count // n_workers, at
                    least 1, so that the processes share the cores
    n_blocks        blocks of equal size (default: see default_blocks)
    progress        stream for one line per finished block; True for standard
                    error, None or False for none

    Raises what ``velm.run_simulation`` raises for the configuration
    (RuntimeError, warnings) before anything is sent, and ``velm.FatalError``
    for a stop in a block.
    """
    if client is not None:
        return FieldResult.from_dict(run_blocks(config, client, n_blocks=n_blocks,
                                                progress=progress))
    with local_client(n_workers, engine_threads) as own:
        return FieldResult.from_dict(run_blocks(config, own, n_blocks=n_blocks,
                                                progress=progress))


class local_client:
    """Context manager: a Client on a LocalCluster of ``n_workers`` worker
    processes with one Dask thread each and ``engine_threads`` engine
    threads each (VELM_NUM_THREADS), listening on 127.0.0.1 only, with its
    background diagnostics quietened (QUIET_CLUSTER_CONFIG). Closes the
    client and the cluster on exit."""

    def __init__(self, n_workers: int | None = None, engine_threads: int | None = None):
        cores = os.cpu_count() or 1
        self.n_workers = max(1, n_workers if n_workers is not None else cores)
        self.engine_threads = max(1, engine_threads if engine_threads is not None
                                  else cores // self.n_workers)
        self.cluster: Any = None
        self.client: Any = None

    def __enter__(self):
        distributed = _require_distributed()
        import dask
        # Read when the scheduler and workers are created; the worker
        # processes receive the configuration from their nannies.
        with dask.config.set(QUIET_CLUSTER_CONFIG):
            self.cluster = distributed.LocalCluster(
                n_workers=self.n_workers, threads_per_worker=1, processes=True,
                host="127.0.0.1", dashboard_address=":0",
                env={"VELM_NUM_THREADS": str(self.engine_threads)})
        try:
            self.client = distributed.Client(self.cluster)
        except BaseException:
            self.cluster.close()
            raise
        return self.client

    def __exit__(self, *exc_info) -> None:
        try:
            if self.client is not None:
                self.client.close()
        finally:
            self.cluster.close()
