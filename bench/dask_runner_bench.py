"""Benchmarks of the Dask runner (not a test): run with `nice -n 10`.

    python bench/dask_runner_bench.py scaling [--rays N] [--repeats K] [--n-blocks B]
        The same fan on a LocalCluster of 1 and of 2 worker processes with one
        engine thread each, and run_simulation in one process with two engine
        threads. Prints seconds per run (best of K, runs interleaved) and the
        ratios: speed-up 1 -> 2 processes, 2 processes against 2 threads, and
        the CPU time the cluster's processes spent beyond the rays.
        Both clusters are started and warmed up before any timing, as a user
        running several configurations on one cluster would; each timed run
        includes the client's check of the configuration, sending it, every
        block, the merges and bringing the merged result back.
        --n-blocks B uses B equal blocks instead of the runner's default.

    python bench/dask_runner_bench.py overhead [--rays N] [--receivers N] [--freqs F]
        The fixed CPU cost of one block of a scene (reading the configuration
        and building the environment, converting its full-size partial field
        to Python lists or to compact arrays, packing, a pickle round trip,
        merging two), and the peak memory of the client of a whole run of that
        scene on a 2-process LocalCluster. Defaults: 100 000 rays of 300 m
        among 100 000 receivers spread over 30 km, 4 frequencies (short rays
        keep the run quick; the client's memory does not depend on what the
        rays cost).

Wall-clock figures need a quiet machine (load average well below the core
count); CPU times per block hold on a busy one.
"""

from __future__ import annotations

import argparse
import copy
import json
import os
import pickle
import resource
import subprocess
import sys
import time

import numpy as np

import velmtools as vt


def scene(n_rays: int, n_receivers: int, n_freqs: int, max_range_m: float,
          receiver_extent_m: float | None = None) -> dict:
    """A shelf 200 m deep with a downward-refracting profile over a fluid seabed;
    a grid of receivers (10 depths) around the source out to receiver_extent_m
    (default 0.9 max_range_m); a fan of about n_rays."""
    z = np.linspace(0.0, 250.0, 6)
    ssp = vt.ssp_block(z, 1520.0 - 0.12 * z, x_m=[-20e3, 20e3], y_m=[-20e3, 20e3])
    bathymetry = vt.plane_seabed([-20e3, 20e3], [-20e3, 20e3], 200.0, slope_x=0.01)
    bathymetry["bottom_model"] = vt.fluid_bottom(1650.0, 1.8, 0.5)
    n_azim = max(1, int(round(np.sqrt(n_rays / 2.5))))
    n_elev = max(1, n_rays // n_azim)
    source = vt.source_block((0.0, 0.0, 40.0), np.linspace(100.0, 400.0, n_freqs),
                             np.linspace(-25.0, 25.0, n_elev))
    source["launch_azim_deg"] = np.linspace(0.0, 360.0, n_azim, endpoint=False).tolist()
    n_side = max(1, int(round(np.sqrt(n_receivers / 10))))
    extent = 0.9 * max_range_m if receiver_extent_m is None else receiver_extent_m
    axis = np.linspace(-extent, extent, n_side)
    receivers = vt.grid_receivers(axis, axis, np.linspace(10.0, 190.0, 10))
    beam = vt.beam_block(step_m=50.0, max_range_m=max_range_m)
    return vt.make_config(ssp, bathymetry, source, receivers, beam)


def timed(run) -> float:
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def cpu_timed(run) -> float:
    """CPU seconds of this thread spent in run (best of three)."""
    best = float("inf")
    for _ in range(3):
        start = time.thread_time()
        run()
        best = min(best, time.thread_time() - start)
    return best


def cpu_seconds(client) -> tuple[float, float]:
    """CPU seconds so far of the client's worker processes (together) and
    of this process (the client, and the local clusters' schedulers and
    nannies)."""
    import psutil

    def used(pid: int) -> float:
        times = psutil.Process(pid).cpu_times()
        return times.user + times.system
    workers = sum(used(pid) for pid in client.run(os.getpid).values())
    return workers, used(os.getpid())


def local_run(cfg: dict, threads: int, clock: str) -> float:
    """Seconds of run_simulation on `threads` engine threads in a fresh
    process, by time.`clock` (perf_counter: wall, process_time: CPU), after
    a first run that creates the pool."""
    code = ("import json, sys, time, velm\n"
            "cfg = json.load(sys.stdin)\n"
            "velm.run_simulation(cfg)\n"
            f"t = time.{clock}(); velm.run_simulation(cfg)\n"
            f"print(time.{clock}() - t)\n")
    env = dict(os.environ, VELM_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, "-c", code], input=json.dumps(cfg), env=env,
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def block_plan(cfg: dict, threads: int, n_blocks: int | None) -> list[tuple[int, int]]:
    from velmtools import cluster
    n = vt.config.n_rays(cfg)
    return vt.fan_blocks(n, n_blocks) if n_blocks else cluster.default_blocks(n, threads)


def scaling(args: argparse.Namespace) -> None:
    from velmtools.cluster import local_client, run_blocks
    cfg = scene(args.rays, 20_000, 1, 4000.0)
    n = vt.config.n_rays(cfg)
    print(f"scene: {n} rays, {vt.config.n_receivers(cfg)} receivers, 1 frequency; "
          f"load average now {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    for processes in (1, 2):
        sizes = [stop - start for start, stop in block_plan(cfg, processes, args.n_blocks)]
        print(f"blocks on {processes} process(es): {len(sizes)} of {sizes} rays")
    one_label, two_label, local_label = ("1 process x 1 thread", "2 processes x 1 thread",
                                         "1 process x 2 threads (local)")
    times: dict[str, list[float]] = {one_label: [], two_label: [], local_label: []}
    cpu: dict[str, list[tuple[float, float]]] = {one_label: [], two_label: []}

    def cluster_run(client, label: str) -> None:
        before = cpu_seconds(client)
        times[label].append(timed(lambda: run_blocks(cfg, client, n_blocks=args.n_blocks,
                                                      progress=None)))
        after = cpu_seconds(client)
        cpu[label].append((after[0] - before[0], after[1] - before[1]))

    with local_client(1, 1) as one, local_client(2, 1) as two:
        small = copy.deepcopy(cfg)
        small["source"].update(launch_azim_deg=[0.0], launch_elev_deg=[0.0, 1.0])
        for client in (one, two):  # warm up: import velm, create the pools
            run_blocks(small, client, n_blocks=2, progress=None)
        for _ in range(args.repeats):
            cluster_run(one, one_label)
            cluster_run(two, two_label)
            times[local_label].append(local_run(cfg, 2, "perf_counter"))
    rays_cpu = local_run(cfg, 1, "process_time")
    print("clusters started and warmed up before timing (as when one cluster serves "
          "several runs);\neach run: checking the configuration on the client, sending it, "
          "the blocks, the merges, the merged result back")
    best = {k: min(v) for k, v in times.items()}
    for k, v in times.items():
        print(f"{k:32s} best {best[k]:6.2f} s  (all: {', '.join(f'{t:.2f}' for t in v)})")
    print(f"CPU of the rays alone (run_simulation, 1 thread): {rays_cpu:.2f} s")
    for k, v in cpu.items():
        workers, client_side = min(v)
        print(f"CPU per run on {k}: workers {workers:.2f} s ({workers - rays_cpu:+.2f} s beyond "
              f"the rays), client and schedulers {client_side:.2f} s  (run of least worker CPU)")
    print(f"speed-up 1 -> 2 processes: {best[one_label] / best[two_label]:.2f}x (target >= 1.8)")
    print(f"2 processes / local 2 threads: {best[two_label] / best[local_label]:.3f} "
          f"(target <= 1.15)")


def overhead(args: argparse.Namespace) -> None:
    import velm
    from velmtools.cluster import local_client, run_blocks
    from velmtools.merge import merge_results, pack_result
    # Short rays among far-spread receivers: each ray reaches few of them, so
    # the run is quick while every block still carries a full-size field.
    cfg = scene(args.rays, args.receivers, args.freqs, args.range, receiver_extent_m=15e3)
    n = vt.config.n_rays(cfg)
    print(f"scene: {n} rays, {vt.config.n_receivers(cfg)} receivers, {args.freqs} frequencies")

    # The client's peak first, before the measurements below grow this process.
    rss_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with local_client(2, 1) as client:
        start = time.perf_counter()
        merged = run_blocks(cfg, client, progress=sys.stderr)
        seconds = time.perf_counter() - start
        result = vt.FieldResult.from_dict(merged)
        del merged
    rss_after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"whole run on 2 processes: {seconds:.1f} s; client peak RSS {rss_after / 1024:.0f} MiB "
          f"(before the run {rss_before / 1024:.0f} MiB); result arrays "
          f"{(result.pressure.nbytes + result.delay_s.nbytes + result.amplitude.nbytes) / 2**20:.0f} MiB")
    del result

    # Fixed CPU costs of one block, measured on this thread with an empty
    # block (its field has the full size); the runner's tasks use the
    # compact form, the lists are run_simulation's.
    print("CPU per block (best of 3): configuration + environment + empty full-size field")
    for compact in (False, True):
        t_block = cpu_timed(lambda: velm.run_fan_block(cfg, 0, 0, compact=compact))
        raw = velm.run_fan_block(cfg, 0, 0, compact=compact)
        t_pack = cpu_timed(lambda: pack_result(raw))
        print(f"  {'compact arrays' if compact else 'Python lists':14s}: "
              f"{t_block * 1e3:6.1f} ms, then packing to float32 arrays {t_pack * 1e3:5.1f} ms")
        del raw
    packed = pack_result(velm.run_fan_block(cfg, 0, 0, compact=True))
    blob = pickle.dumps(packed, protocol=5)
    t_pickle = cpu_timed(lambda: pickle.loads(pickle.dumps(packed, protocol=5)))
    t_merge = cpu_timed(lambda: merge_results(packed, packed))
    print(f"  pickle round trip {t_pickle * 1e3:.1f} ms ({len(blob) / 1e6:.1f} MB), "
          f"one merge {t_merge * 1e3:.1f} ms")
    del blob, packed


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="what", required=True)
    s = sub.add_parser("scaling")
    s.add_argument("--rays", type=int, default=600)
    s.add_argument("--repeats", type=int, default=3)
    s.add_argument("--n-blocks", type=int, default=None)
    o = sub.add_parser("overhead")
    o.add_argument("--rays", type=int, default=100_000)
    o.add_argument("--receivers", type=int, default=100_000)
    o.add_argument("--freqs", type=int, default=4)
    o.add_argument("--range", type=float, default=300.0)
    args = parser.parse_args()
    scaling(args) if args.what == "scaling" else overhead(args)


if __name__ == "__main__":
    main()
