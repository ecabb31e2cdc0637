"""velmtools: numpy results, configuration builders, plots and a command line
for the velm underwater-acoustic ray tracer.

    import velmtools as vt
    cfg = vt.make_config(vt.ssp_block(z, c), vt.plane_seabed(x, y, 100.0),
                         vt.source_block((0, 0, 25), [250], elev), vt.grid_receivers(...),
                         vt.beam_block(step_m=50, max_range_m=10e3))
    res = vt.run(cfg)                     # velm.run_simulation: numpy in, checked FieldResult out
    tl = res.transmission_loss()          # (F, nx, ny, nz), dB re 1 m

Arrival lists (``beam.max_arrivals``) are kept in ``res.arrivals``:
``vt.arrivals_frame(res)`` (pandas), ``vt.impulse_response``,
``vt.transfer_function``, ``vt.received_signal`` (the real signal of a
transmitted pulse), ``vt.eigenrays``; their figures are in
``velmtools.arrival_plots``.

Plotting lives in ``velmtools.plotting`` (imports matplotlib); the command
line is ``python -m velmtools run CONFIG.json``. Array receivers laid out as
planes, slices or polar fans become grid-shaped fields with
``split_array``, ``reshape_grid`` and ``reshape_polar``. Impossible inputs
(a list that does not fit its grid, a seabed above the surface, a density in
kg/m³, ...) raise one ValueError before the run, unknown keys too with
``run(cfg, strict=True)``; likely mistakes in a configuration or result (a
receiver axis out of order, angles in radians, a fan that misses every
receiver, ...) are warned about as ``VelmtoolsWarning``. A fan split into blocks
(``velm.run_fan_block``) merges back with ``merge_results``, and
``run_distributed(cfg, client)`` runs it on a Dask cluster (``velm[dask]``).
``propose_fan`` gives launch fans fine enough for a stated accuracy
(``--auto-fan`` on the command line).

Subpackages: ``velmtools.ocean`` builds the sound speed and the seabed from
real ocean data (CF netCDF, ``velm[ocean]``); ``velmtools.io`` reads scenes
of the established Fortran toolchain (``.env``) and writes results in its
files (``.shd``, ``.arr``) and its front end's table shapes
(``velmtools.io.frames``).
"""

from ._version import __version__
from ._warnings import VelmtoolsWarning
from .arrivals import (Arrivals, arrivals_frame, eigenrays, impulse_response, received_signal,
                       transfer_function)
from .checks import check_config, check_result
from .config import (array_receivers, bathymetry_block, beam_block, beam_pattern,
                     elastic_bottom, fluid_bottom, francois_garrison_absorption,
                     grid_receivers, make_config, munk_profile, plane_seabed, polar_points,
                     polar_receivers, rigid_bottom, source_block, ssp_block,
                     thorp_absorption)
from .cluster import run_distributed
from .merge import fan_blocks, merge_results, pack_result
from .fan_guidance import FanProposal, apply_fan, check_fan, fan_spacing_deg, propose_fan
from .rays import Seabed, bounce_counts, count_bounces
from .layout import ArraySplit, PolarField, reshape_grid, reshape_polar, split_array
from .results import (PRESSURE_FLOOR, TL_MAX_DB, FieldResult, intensity_loss_db,
                      transmission_loss_db)
from .simulate import run

__all__ = [
    "FieldResult", "transmission_loss_db", "intensity_loss_db", "TL_MAX_DB", "PRESSURE_FLOOR",
    "Seabed", "count_bounces", "bounce_counts",
    "ssp_block", "munk_profile", "bathymetry_block", "plane_seabed", "rigid_bottom",
    "fluid_bottom", "elastic_bottom", "source_block", "grid_receivers",
    "array_receivers", "polar_points", "polar_receivers", "beam_block", "make_config",
    "thorp_absorption", "francois_garrison_absorption", "beam_pattern",
    "run", "VelmtoolsWarning", "check_config", "check_result",
    "PolarField", "ArraySplit", "reshape_grid", "reshape_polar", "split_array",
    "merge_results", "pack_result", "fan_blocks", "run_distributed",
    "Arrivals", "arrivals_frame", "impulse_response", "transfer_function", "eigenrays",
    "received_signal",
    "FanProposal", "propose_fan", "apply_fan", "fan_spacing_deg", "check_fan",
]
