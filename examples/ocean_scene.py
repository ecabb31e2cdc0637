"""A velm configuration from real ocean data: a seabed grid (GEBCO, ETOPO,
a survey) and a CTD cast, section or climatology in CF netCDF files.

    python examples/ocean_scene.py BATHYMETRY.nc WATER.nc --lon LON --lat LAT \
        --depth 50 --freq 100 --half-width 20000 --out scene.json
    python -m velmtools run scene.json --out out/scene/result.npz --plot out/scene/tl.png

The source stands at (LON, LAT) and the receivers fill the range-depth plane
that runs north from it (velm's x = 0), to the region's edge and the deepest
seabed. Needs velm[ocean].
"""

from __future__ import annotations

import argparse
import json
import sys

import numpy as np

import velmtools as vt
from velmtools.ocean import ocean_environment


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bathymetry")
    parser.add_argument("water")
    parser.add_argument("--lon", type=float, required=True)
    parser.add_argument("--lat", type=float, required=True)
    parser.add_argument("--depth", type=float, default=50.0, help="source depth, m")
    parser.add_argument("--freq", type=float, default=100.0, help="frequency, Hz")
    parser.add_argument("--half-width", type=float, default=20e3, help="region half-width, m")
    parser.add_argument("--out", required=True, help="configuration file to write")
    args = parser.parse_args(argv)

    env = ocean_environment(args.bathymetry, args.water, (args.lon, args.lat), args.half_width,
                            bottom_model=vt.fluid_bottom(1600.0, 1.6, 0.5))
    print(f"projection: {env.projection.crs}\n  largest length error over the region: "
          f"{env.scale_error:.1e}\nsound speed: {env.equation}", file=sys.stderr)
    # The receivers fill the water over the plane x = 0 north of the source,
    # down to 98 % of its deepest seabed node (between nodes the seabed can
    # lie a little shallower).
    bed = env.bathymetry
    depth = np.reshape(bed["z_bty_m"], (len(bed["x_bty_m"]), len(bed["y_bty_m"])))
    north = np.asarray(bed["y_bty_m"]) >= 0.0
    deepest = depth[int(np.argmin(np.abs(bed["x_bty_m"]))), north].max()
    ranges = np.linspace(100.0, 0.95 * args.half_width, 120)
    depths = np.linspace(5.0, 0.98 * deepest, 60)
    config = vt.make_config(env.ssp, env.bathymetry,
                            vt.source_block((0.0, 0.0, args.depth), [args.freq], [0.0]),
                            vt.grid_receivers([0.0], ranges, depths),
                            vt.beam_block(step_m=50.0, max_range_m=args.half_width))
    fan = vt.propose_fan(config, 1.0)
    config = vt.apply_fan(config, fan)
    with open(args.out, "w") as fh:
        json.dump(config, fh)
    print(f"wrote {args.out}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
