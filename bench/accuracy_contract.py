"""Accuracy of two builds of velm against each reference question's own
reference, the questions as posed (not a test: minutes per case).

    python bench/accuracy_contract.py --against OTHER_PYTHON [CASE ...]

The builds are this interpreter's `velm` ("after") and OTHER_PYTHON's
("before"). The references:

- freefield, lloyd: the image sources of the waveguide (pressure-release
  surface, rigid seabed) whose path fits in the rays' path limit, |p| = 1/R;
  receivers whose image paths come within 3 % of that limit, or beyond the
  last 2 % of the range, are left out (the traced fan ends there);
- refracting_shelf: the normal-mode field of tests/python/data;
- every other case: the "before" build at half the fan's spacings in
  elevation and azimuth (a converged run of the established engine).

For each case: median and 90th percentile of |TL - TL_ref| over the receivers
within 40 dB of the reference's loudest (for the normal modes, its scored
receivers), before and after; the largest relative change of `delay_s`
between the builds where both have one, and how many exceed 1e-5; and the
largest |TL| difference of the "after" build between 1 and 2 threads over
the same receivers.
Runs are cached in --cache, keyed by interpreter path, thread count and
configuration: after rebuilding a build in place, point --cache elsewhere.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import subprocess
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from reference_cases import reference_case  # noqa: E402

NORMAL_MODES = Path(__file__).resolve().parents[1] / "tests" / "python" / "data" / \
    "refracting_shelf_normal_modes.npz"

CHILD = """
import json, sys
import numpy as np
import velm
config = json.loads(sys.stdin.read())
field = velm.run_simulation(config)["pressure_field"]
p = np.asarray(field["pressure_re"]) + 1j * np.asarray(field["pressure_im"])
np.savez(sys.argv[1], p=p.reshape(field["shape"]), delay=np.asarray(field["delay_s"]))
"""


def halved(angles: list[float]) -> list[float]:
    step = angles[1] - angles[0]
    out = []
    for a, b in zip(angles, angles[1:]):
        out += [a, a + 0.5 * (b - a)]
    out.append(angles[-1])
    if abs(angles[-1] + step - angles[0] - 360.0) < 1e-6:  # a closed circle of azimuths
        out.append(angles[-1] + 0.5 * step)
    return out


def run(python: str, config: dict, threads: int, cache: Path) -> dict:
    text = json.dumps(config, sort_keys=True)
    key = hashlib.sha1(f"{python}|{threads}|{text}".encode()).hexdigest()[:16]
    path = cache / f"{key}.npz"
    if not path.exists():
        cpus = ",".join(str(i) for i in range(threads))
        subprocess.run(["taskset", "-c", cpus, python, "-c", CHILD, str(path)], input=text,
                       text=True, check=True)
    with np.load(path) as data:
        return {k: data[k] for k in data.files}


def image_field(config: dict) -> tuple[np.ndarray, np.ndarray]:
    """(p_ref, usable) of the waveguide's image sources at every receiver."""
    zs = config["source"]["position"][2]
    depth = config["bathymetry"]["z_bty_m"][0]
    beam = config["beam"]
    max_path = beam["max_steps"] * beam["step_m"]
    k = 2 * np.pi * config["source"]["freq_hz"][0] / config["ssp"]["c_m_s"][0]
    # Array receivers: x, y, z lists of one length.
    x, y, z = (np.asarray(config["receivers"][key]) for key in ("x_rcvr_m", "y_rcvr_m", "z_rcvr_m"))
    r = np.hypot(x, y)
    p = np.zeros(r.shape, complex)
    usable = r <= 0.98 * beam["max_range_m"]
    for m in range(-4, 5):
        for z_image, sign in ((2 * m * depth + zs, (-1) ** abs(m)),
                              (2 * m * depth - zs, (-1) ** (m - 1) if m >= 1 else (-1) ** (1 - m))):
            path = np.maximum(np.hypot(r, z - z_image), 1e-3)
            p += np.where(path <= max_path, sign * np.exp(1j * k * path) / path, 0.0)
            usable &= np.abs(path / max_path - 1.0) > 0.03
    return p, usable


def tl(p: np.ndarray) -> np.ndarray:
    return -20.0 * np.log10(np.maximum(np.abs(p), 1e-30))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("cases", nargs="*", default=["freefield", "lloyd", "shelf", "wedge",
                                                     "munk", "refracting_shelf", "surface_duct"])
    parser.add_argument("--against", required=True, help="interpreter of the build before")
    parser.add_argument("--cache", default="/tmp/velm-accuracy-contract")
    args = parser.parse_args()
    cache = Path(args.cache)
    cache.mkdir(parents=True, exist_ok=True)
    print("| case | reference | before median / p90 dB | after median / p90 dB "
          "| delays: max rel. change, > 1e-5 | 1 vs 2 threads max dB |")
    print("|---|---|---|---|---|---|")
    for case in args.cases:
        config = reference_case(case, "full")
        after = run(sys.executable, config, 2, cache)
        before = run(args.against, config, 2, cache)
        after_one = run(sys.executable, config, 1, cache)
        p_after, p_before = after["p"][0].ravel(), before["p"][0].ravel()
        if case in ("freefield", "lloyd"):
            p_ref, scored = image_field(config)
            name = "image sources"
        elif case == "refracting_shelf":
            modes = np.load(NORMAL_MODES)
            # The run's grid is [x=1, range, depth]; the reference [depth, range]:
            # conjugated, since the reference carries a travel time as exp(-i w t).
            p_ref = np.conj(modes["pressure"]).T.ravel()
            scored = modes["scored"].T.ravel()
            name = "normal modes"
        else:
            fine = json.loads(json.dumps(config))
            for key in ("launch_elev_deg", "launch_azim_deg"):
                fine["source"][key] = halved(config["source"][key])
            p_ref = run(args.against, fine, 2, cache)["p"][0].ravel()
            scored = np.ones(p_ref.shape, bool)
            name = "half spacings (before)"
        if case != "refracting_shelf":
            tl_ref = tl(p_ref)
            scored &= np.isfinite(tl_ref) & (tl_ref <= np.min(tl_ref[scored]) + 40.0)
        scores = []
        for p in (p_before, p_after):
            e = np.abs(tl(p) - tl(p_ref))[scored]
            scores.append(f"{np.median(e):.3f} / {np.percentile(e, 90):.3f}")
        d_after, d_before = after["delay"].ravel(), before["delay"].ravel()
        both = np.isfinite(d_after) & np.isfinite(d_before) & (d_before > 0)
        rel = np.abs(d_after[both] - d_before[both]) / d_before[both]
        threads = np.max(np.abs(tl(after_one["p"][0].ravel()) - tl(p_after))[scored])
        print(f"| {case} | {name} | {scores[0]} | {scores[1]} | {rel.max():.1e}, "
              f"{int((rel > 1e-5).sum())} of {int(both.sum())} | {threads:.1e} |", flush=True)


if __name__ == "__main__":
    main()
