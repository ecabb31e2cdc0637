"""Benchmarks of the Dask runner (not a test): run with `nice -n 10`.

    python bench/dask_runner_bench.py scaling [--rays N] [--repeats K]
        The same fan on a LocalCluster of 1 and of 2 worker processes with one
        engine thread each, and run_simulation in one process with two engine
        threads. Prints seconds per run (best of K, runs interleaved) and the
        ratios: speed-up 1 -> 2 processes, 2 processes against 2 threads.

    python bench/dask_runner_bench.py overhead [--rays N] [--receivers N] [--freqs F]
        The fixed cost of one block of a scene (reading the configuration and
        building the environment, converting and packing its full-size partial
        field, sending it, merging two), and the peak memory of the client of
        a whole run of that scene on a 2-process LocalCluster. Defaults:
        100 000 rays of 300 m among 100 000 receivers spread over 30 km,
        4 frequencies (short rays keep the run quick; the client's memory
        does not depend on what the rays cost).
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


def local_two_threads(cfg: dict) -> float:
    """run_simulation with two engine threads, in a fresh process."""
    code = ("import json, sys, time, velm\n"
            "cfg = json.load(sys.stdin)\n"
            "velm.run_simulation(cfg)\n"
            "t = time.perf_counter(); velm.run_simulation(cfg)\n"
            "print(time.perf_counter() - t)\n")
    env = dict(os.environ, VELM_NUM_THREADS="2")
    out = subprocess.run([sys.executable, "-c", code], input=json.dumps(cfg), env=env,
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def scaling(args: argparse.Namespace) -> None:
    from velmtools.cluster import local_client, run_blocks
    cfg = scene(args.rays, 20_000, 1, 4000.0)
    n = vt.config.n_rays(cfg)
    print(f"scene: {n} rays, {vt.config.n_receivers(cfg)} receivers, 1 frequency")
    times: dict[str, list[float]] = {"1 process x 1 thread": [], "2 processes x 1 thread": [],
                                     "1 process x 2 threads (local)": []}
    with local_client(1, 1) as one, local_client(2, 1) as two:
        small = copy.deepcopy(cfg)
        small["source"].update(launch_azim_deg=[0.0], launch_elev_deg=[0.0, 1.0])
        for client in (one, two):  # warm up: import velm, create the pools
            run_blocks(small, client, n_blocks=2, progress=None)
        for _ in range(args.repeats):
            times["1 process x 1 thread"].append(
                timed(lambda: run_blocks(cfg, one, progress=None)))
            times["2 processes x 1 thread"].append(
                timed(lambda: run_blocks(cfg, two, progress=None)))
            times["1 process x 2 threads (local)"].append(local_two_threads(cfg))
    best = {k: min(v) for k, v in times.items()}
    for k, v in times.items():
        print(f"{k:32s} best {best[k]:7.2f} s  (all: {', '.join(f'{t:.2f}' for t in v)})")
    print(f"speed-up 1 -> 2 processes: {best['1 process x 1 thread'] / best['2 processes x 1 thread']:.2f}x")
    print(f"2 processes / local 2 threads: "
          f"{best['2 processes x 1 thread'] / best['1 process x 2 threads (local)']:.3f}")


def overhead(args: argparse.Namespace) -> None:
    import velm
    from velmtools.cluster import local_client, run_blocks
    from velmtools.merge import merge_results, pack_result
    # Short rays among far-spread receivers: each ray reaches few of them, so
    # the run is quick while every block still carries a full-size field.
    cfg = scene(args.rays, args.receivers, args.freqs, args.range, receiver_extent_m=15e3)
    n = vt.config.n_rays(cfg)
    print(f"scene: {n} rays, {vt.config.n_receivers(cfg)} receivers, {args.freqs} frequencies")

    # Fixed costs of one block, measured on this process with an empty block.
    t_block = min(timed(lambda: velm.run_fan_block(cfg, 0, 0)) for _ in range(3))
    raw = velm.run_fan_block(cfg, 0, 0)
    t_pack = min(timed(lambda: pack_result(raw)) for _ in range(3))
    packed = pack_result(raw)
    blob = pickle.dumps(packed, protocol=5)
    t_pickle = min(timed(lambda: pickle.loads(pickle.dumps(packed, protocol=5))) for _ in range(3))
    t_merge = min(timed(lambda: merge_results(packed, packed)) for _ in range(3))
    del raw
    print(f"per block: configuration + environment + empty field to lists {t_block * 1e3:.0f} ms, "
          f"pack {t_pack * 1e3:.0f} ms, pickle round trip {t_pickle * 1e3:.0f} ms "
          f"({len(blob) / 1e6:.1f} MB), merge {t_merge * 1e3:.0f} ms")
    del blob, packed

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


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="what", required=True)
    s = sub.add_parser("scaling")
    s.add_argument("--rays", type=int, default=600)
    s.add_argument("--repeats", type=int, default=2)
    o = sub.add_parser("overhead")
    o.add_argument("--rays", type=int, default=100_000)
    o.add_argument("--receivers", type=int, default=100_000)
    o.add_argument("--freqs", type=int, default=4)
    o.add_argument("--range", type=float, default=300.0)
    args = parser.parse_args()
    scaling(args) if args.what == "scaling" else overhead(args)


if __name__ == "__main__":
    main()
