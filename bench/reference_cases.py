"""The reference questions through the Python module, to time two builds
of velm against each other in one sitting (not a test).

    python bench/reference_cases.py [--size bench] [--repeats 3]
        [--threads 1,2] [--against OTHER_PYTHON] [CASE ...]

Each run is a fresh process of the given interpreter (its `velm` is the build
under test); with --against the two interpreters alternate run by run, so a
change in the machine's load hits both alike. Prints the best wall-clock and
process CPU seconds of the run itself per case, interpreter and thread count, and the ratios.
The configurations are those of tests/cpp/support/reference_cases.h, written
out as the module's dictionaries: the same float values, the same thinning.
"""

from __future__ import annotations

import argparse
import json
import math
import subprocess
import sys

CASES = ("freefield", "lloyd", "shelf", "wedge", "munk", "refracting_shelf", "surface_duct",
         "freefield_16f", "steep_beams")
THINNING = {"full": (1, 1), "bench": (8, 8), "golden": (32, 40)}


def spaced(lo: float, hi: float, step: float) -> list[float]:
    values, i = [], 0
    while lo + i * step <= hi + 1e-9:
        values.append(lo + i * step)
        i += 1
    return values


def thinned(values: list[float], k: int) -> list[float]:
    return [v for i, v in enumerate(values) if i < 2 or i % k == 0]


def polar_array(bearing_step_deg: int, ranges: list[float], depths: list[float]) -> dict:
    half = 0.70710678118654752440
    sin_cos = [(0.0, 1.0), (half, half), (1.0, 0.0), (half, -half),
               (0.0, -1.0), (-half, -half), (-1.0, 0.0), (-half, half)]
    x, y, z = [], [], []
    for bearing in range(0, 360, bearing_step_deg):
        s, c = sin_cos[bearing // 45]
        for r in ranges:
            for d in depths:
                x.append(r * s)
                y.append(r * c)
                z.append(d)
    return {"config_type": "array", "x_rcvr_m": x, "y_rcvr_m": y, "z_rcvr_m": z}


def isovelocity(depth: float) -> dict:
    return {"x_ssp_m": [-1e5, 1e5], "y_ssp_m": [-1e5, 1e5], "z_ssp_m": [0.0, depth],
            "c_m_s": [1500.0] * 8}


SAND = {"model": "acoustic", "compressional_speed_m_s": 1700.0, "density_g_cm3": 1.5,
        "compressional_attenuation_db_per_wavelength": 0.5}


def layered(depths: list[float], speed) -> dict:
    return {"x_ssp_m": [-2e5, 2e5], "y_ssp_m": [-2e5, 2e5], "z_ssp_m": depths,
            "c_m_s": [speed(z) for z in depths] * 4}


def flat(depth: float, bottom: dict) -> dict:
    return {"x_bty_m": [-1e5, 1e5], "y_bty_m": [-1e5, 1e5], "z_bty_m": [depth] * 4,
            "bottom_model": bottom}


def munk_speed(z: float) -> float:
    eta = 2.0 * (z - 1300.0) / 1300.0
    return 1500.0 * (1.0 + 0.00737 * (eta - 1.0 + math.exp(-eta)))


# A vertical plane of receivers along +y and 11 bearings `spacing` apart about
# it: (elevations, azimuths, receivers) of the refracting cases.
def plane_question(spacing: float, max_elev: float, ranges: list[float],
                   depths: list[float]) -> tuple[list[float], list[float], dict]:
    return (spaced(-max_elev, max_elev, spacing), spaced(-5 * spacing, 5 * spacing, spacing),
            {"config_type": "grid", "x_rcvr_m": [0.0], "y_rcvr_m": ranges, "z_rcvr_m": depths})


# The refracting cases: (ssp, bathymetry, source depth, frequency, fan and
# receivers, step, range, paraxial travel time).
REFRACTING = {
    "munk": lambda: (layered(spaced(0.0, 5000.0, 250.0 / 3.0), munk_speed),
                     flat(5000.0, {"model": "acoustic", "compressional_speed_m_s": 1600.0,
                                   "density_g_cm3": 1.8,
                                   "compressional_attenuation_db_per_wavelength": 0.8}),
                     1000.0, 50.0,
                     plane_question(0.3, 20.1, spaced(500.0, 100000.0, 500.0),
                                    spaced(0.0, 5000.0, 50.0)),
                     250.0, 101000.0, True),
    "refracting_shelf": lambda: (layered([0.0, 50.0, 100.0, 150.0], lambda z: 1520.0 - 0.3 * z),
                                 flat(100.0, SAND), 50.0, 250.0,
                                 plane_question(0.05, 40.0, spaced(0.0, 10000.0, 10.0),
                                                spaced(0.0, 100.0, 2.0)),
                                 10.0, 10010.0, False),
    "surface_duct": lambda: (layered([0.0, 250.0, 500.0, 750.0], lambda z: 1450.0 + 0.05 * z),
                             flat(500.0, SAND), 25.0, 150.0,
                             plane_question(0.1, 30.0, spaced(0.0, 30000.0, 100.0),
                                            spaced(0.0, 500.0, 5.0)),
                             20.0, 30000.0, False),
}


# Four near-vertical rays bouncing between the surface and a rigid seabed 5 km
# down for 100 000 steps of 10 m: their beams grow wider than the whole
# horizontal plane of 101 x 101 receivers at 2.5 km (the same at every size).
def steep_beams() -> dict:
    box = [-20000.0, 20000.0]
    plane = [-5000.0 + 100.0 * i for i in range(101)]
    return {"ssp": {"x_ssp_m": box, "y_ssp_m": box, "z_ssp_m": [0.0, 5000.0],
                    "c_m_s": [1500.0, 1501.0] * 4},
            "bathymetry": {"x_bty_m": box, "y_bty_m": box, "z_bty_m": [5000.0] * 4},
            "source": {"position": [0.0, 0.0, 100.0], "freq_hz": [100.0],
                       "launch_elev_deg": [89.625, 89.875], "launch_azim_deg": [0.0, 0.25]},
            "receivers": {"config_type": "grid", "x_rcvr_m": plane, "y_rcvr_m": plane,
                          "z_rcvr_m": [2500.0]},
            "beam": {"step_m": 10.0, "max_steps": 100000, "max_range_m": 20000.0,
                     "integration_method": "rk2"}}


def reference_case(case: str, size: str) -> dict:
    step, paraxial = 50.0, False
    if case in REFRACTING:
        ssp, bathymetry, depth, f, (elev, azim, receivers), step, max_range, paraxial = \
            REFRACTING[case]()
        position, freq = [0.0, 0.0, depth], [f]
    elif case == "steep_beams":
        return steep_beams()
    elif case in ("freefield", "lloyd", "freefield_16f"):
        lloyd = case == "lloyd"
        ssp = isovelocity(5000.0)
        bathymetry = {"x_bty_m": [-1e5, 1e5], "y_bty_m": [-1e5, 1e5], "z_bty_m": [5000.0] * 4}
        position = [0.0, 0.0, 25.0 if lloyd else 1000.0]
        freq = spaced(100.0, 250.0, 10.0) if case == "freefield_16f" else [100.0]
        elev, azim = spaced(-90.0, 90.0, 0.5), spaced(0.0, 359.5, 0.5)
        receivers = (polar_array(90, spaced(0, 5000, 100), spaced(0, 200, 10)) if lloyd
                     else polar_array(45, spaced(0, 5000, 100), spaced(900, 1100, 50)))
        max_range = 5000.0
    elif case == "shelf":
        ssp = isovelocity(100.0)
        bathymetry = {"x_bty_m": [-1e5, 1e5], "y_bty_m": [-1e5, 1e5], "z_bty_m": [100.0] * 4,
                      "bottom_model": SAND}
        position = [0.0, 0.0, 50.0]
        freq, elev, azim = [100.0], spaced(-80.0, 80.0, 0.125), spaced(0.0, 359.5, 0.5)
        receivers = polar_array(90, spaced(0, 10000, 50), spaced(0, 100, 5))
        max_range = 10000.0
    elif case == "wedge":
        ssp = isovelocity(2000.0)
        bathymetry = {"x_bty_m": [-30000.0, 4000.0], "y_bty_m": [-30000.0, 30000.0],
                      "z_bty_m": [1700.0, 1700.0, 0.0, 0.0], "bottom_model": SAND}
        position = [0.0, 0.0, 100.0]
        freq, elev, azim = [25.0], spaced(-80.0, 80.0, 0.125), spaced(-90.0, 90.0, 0.25)
        y = spaced(0.0, 25000.0, 25.0)
        receivers = {"config_type": "array", "x_rcvr_m": [0.0] * len(y), "y_rcvr_m": y,
                     "z_rcvr_m": [30.0] * len(y)}
        max_range = 25000.0
    else:
        raise ValueError(f"unknown case {case!r}; choose from {', '.join(CASES)}")
    k_elev, k_azim = THINNING[size]
    source = {"position": position, "freq_hz": freq,
              "launch_elev_deg": thinned(elev, k_elev), "launch_azim_deg": thinned(azim, k_azim)}
    beam = {"step_m": step, "max_steps": int(2.0 * max_range / step), "max_range_m": max_range,
            "integration_method": "rk2"}
    if paraxial:
        beam["paraxial_time"] = True
    return {"ssp": ssp, "bathymetry": bathymetry, "source": source, "receivers": receivers,
            "beam": beam}


CHILD = """
import json, sys, time
import velm
config = json.loads(sys.stdin.read())
start, start_cpu = time.perf_counter(), time.process_time()
velm.run_simulation(config)
wall, cpu = time.perf_counter() - start, time.process_time() - start_cpu
print(json.dumps({"wall": wall, "cpu": cpu}))
"""


def timed_run(python: str, config_text: str, threads: int) -> dict:
    # The pool sizes itself from the CPU affinity, so pinning the process
    # gives older builds, which have no thread setting, the same thread count.
    cpus = ",".join(str(i) for i in range(threads))
    out = subprocess.run(["taskset", "-c", cpus, python, "-c", CHILD], input=config_text,
                         text=True, capture_output=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("cases", nargs="*", default=list(CASES))
    parser.add_argument("--size", choices=list(THINNING), default="bench")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", default="1,2")
    parser.add_argument("--against", help="interpreter of the build to compare with")
    args = parser.parse_args()
    builds = [sys.executable] + ([args.against] if args.against else [])
    threads = [int(t) for t in args.threads.split(",")]
    for case in args.cases:
        text = json.dumps(reference_case(case, args.size))
        best: dict[tuple[str, int], dict] = {}
        for _ in range(args.repeats):
            for n in threads:
                for python in builds:
                    r = timed_run(python, text, n)
                    key = (python, n)
                    if key not in best:
                        best[key] = dict(r)
                    else:
                        best[key] = {k: min(best[key][k], r[k]) for k in r}
        for n in threads:
            line = f"{case:9s} {args.size} {n} thread(s):"
            for python in builds:
                b = best[(python, n)]
                line += f"  [{python}] wall {b['wall']:.2f} s cpu {b['cpu']:.2f} s"
            if args.against:
                mine, other = best[(sys.executable, n)], best[(args.against, n)]
                line += (f"  ratio other/this wall {other['wall'] / mine['wall']:.2f}"
                         f" cpu {other['cpu'] / mine['cpu']:.2f}")
            print(line, flush=True)
        for python in builds:
            if 1 in threads and 2 in threads:
                one, two = best[(python, 1)], best[(python, 2)]
                print(f"{case:9s} [{python}] 1 -> 2 threads: {one['wall'] / two['wall']:.2f}x",
                      flush=True)


if __name__ == "__main__":
    main()
