"""Command line: ``python -m velmtools`` (or the ``velmtools`` script).

    velmtools run CONFIG.json [--out result.npz] [--plot tl.png] [--rays rays.png]
                  [--bathymetry bathy.png] [--tl-lines lines.png [--depths Z ...]]
                  [--arrivals arrivals.png [--receiver K]]
                  [--progress] [--freq-index K] [--tl-range MIN MAX] [--max-rays N]
                  [--color-by total|surface|bottom] [--force] [--strict]
                  [--workers N | --scheduler ADDRESS] [--auto-fan [DB]]
    velmtools examples [DIR]

Failures the user can fix (a missing file, malformed JSON, a configuration
the module rejects or velmtools finds impossible, an output that cannot or
may not be written, a figure without matplotlib) print one line
"velmtools: error: ..." on standard error and exit with status 1, without a
traceback; positions in such a line are those of the configuration file.
Outputs are checked before the run starts, and existing files are replaced
only with --force. A run expected to take long is announced first, with its
size and time measured on a sample of its fan. Ctrl-C stops a run with
status 130.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import sys
import time
import warnings
from typing import Any, Callable, Mapping, Sequence

from ._extras import require
from ._jsonpos import first_duplicate_key, map_position
from ._outputs import Output, check_outputs, written_path
from ._version import __version__

PROG = "velmtools"
# Arrivals per receiver that --arrivals asks for when the configuration sets
# no beam.max_arrivals: more than the paths of a few bounces in a waveguide.
CLI_MAX_ARRIVALS = 20


class CommandError(Exception):
    """A failure reported to the user as one line, exit status 1."""


def _one_line(text: object) -> str:
    # The module's validation report lists one problem per line; keep them
    # all, on one line.
    return " ".join(part.strip() for part in str(text).splitlines() if part.strip())


def _positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, got {text!r}")
    return value


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG, description="Run velm underwater-acoustic simulations and plot the results.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    sub = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    run = sub.add_parser("run", help="run a JSON configuration file",
                         description="Run CONFIG through velm.run_simulation, save the "
                                     "arrays and draw the plots.")
    run.add_argument("config", metavar="CONFIG.json", help="configuration file (JSON object)")
    run.add_argument("--out", metavar="RESULT.npz",
                     help="save pressure, TL, delays, axes and ray paths (numpy .npz)")
    run.add_argument("--plot", metavar="TL.png", help="draw the transmission-loss figure")
    run.add_argument("--rays", metavar="RAYS.png",
                     help="draw the ray paths (turns on beam.store_ray_paths)")
    run.add_argument("--bathymetry", metavar="BATHY.png",
                     help="draw the seabed depth in plan view with the source and the "
                          "receivers' footprint")
    run.add_argument("--tl-lines", metavar="LINES.png",
                     help="draw TL against range at the depths of --depths")
    run.add_argument("--depths", type=float, nargs="+", metavar="Z",
                     help="receiver depths (m) of --tl-lines (default: the source depth)")
    run.add_argument("--arrivals", metavar="ARRIVALS.png",
                     help="draw the arrivals of one receiver, with its eigenrays when "
                          "--rays is given (sets beam.max_arrivals to "
                          f"{CLI_MAX_ARRIVALS} when the configuration asks for none)")
    run.add_argument("--receiver", type=int, metavar="K",
                     help="flat index of the receiver that --arrivals draws (default: the "
                          "one with the most arrivals)")
    run.add_argument("--progress", action="store_true",
                     help="show the engine's progress bar (beam.show_progress)")
    run.add_argument("--freq-index", type=int, default=0, metavar="K",
                     help="frequency to plot, index into source.freq_hz (default 0)")
    run.add_argument("--tl-range", type=float, nargs=2, metavar=("MIN", "MAX"),
                     help="colour limits of the TL plot in dB (default: from the field)")
    run.add_argument("--max-rays", type=int, default=400, metavar="N",
                     help="draw at most N evenly spaced rays per view (default 400)")
    run.add_argument("--color-by", choices=("total", "surface", "bottom"), default="total",
                     help="colour rays by their number of total (default), surface or "
                          "bottom reflections")
    run.add_argument("--force", action="store_true",
                     help="replace output files that already exist")
    run.add_argument("--strict", action="store_true",
                     help="reject keys that no record knows (also inside bottom_model, "
                          "whose unknown keys velm drops without a warning)")
    where = run.add_mutually_exclusive_group()
    where.add_argument("--workers", type=_positive_int, metavar="N",
                       help="run on a local Dask cluster of N worker processes "
                            "(needs velm[dask]); same outputs as a local run")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="run on the existing Dask cluster whose scheduler is at "
                            "ADDRESS (tcp://host:port); same outputs as a local run")
    run.add_argument("--auto-fan", type=float, nargs="?", const=0.5, metavar="DB",
                     help="launch the fans that velmtools.propose_fan gives for a median TL "
                          "error within DB (default 0.5) and turn on beam.paraxial_time")
    run.add_argument("--geometry", choices=("3d", "2d"),
                     help="set beam.geometry: 2d makes every launch azimuth a vertical "
                          "slice (with --auto-fan one per receiver bearing) whose beams are "
                          "summed over the azimuths around it, for receivers in the slices' "
                          "planes in an axially symmetric environment")

    ex = sub.add_parser("examples", help="write the bundled example configurations",
                        description="Write the bundled example configurations as JSON.")
    ex.add_argument("directory", nargs="?", default="examples", metavar="DIR",
                    help="output directory (default: examples)")
    return parser


def read_config(path: str) -> tuple[dict[str, Any], str]:
    """The configuration in a file and the file's text; CommandError with a
    one-line reason, also for a key given twice in one object (the module
    would reject a repeated field, and json.loads silently keeps the last)."""
    try:
        with open(path, encoding="utf-8") as fh:
            text = fh.read()
    except OSError as err:
        raise CommandError(f"cannot read {path}: {err.strerror or err}") from None
    except UnicodeDecodeError as err:
        raise CommandError(f"{path} is not UTF-8 text: {err.reason}") from None
    try:
        config = json.loads(text)
    except json.JSONDecodeError as err:
        raise CommandError(f"{path} is not valid JSON: {err.msg} at line {err.lineno} "
                           f"column {err.colno}") from None
    duplicate = first_duplicate_key(text)
    if duplicate:
        raise CommandError(f"{path}: duplicate field `{duplicate.key}` at line "
                           f"{duplicate.line} column {duplicate.column}")
    if not isinstance(config, dict):
        raise CommandError(f"{path} must hold a JSON object with the records ssp, "
                           f"bathymetry, source, receivers and beam")
    return config, text


# The module reads json.dumps(config), one line, and reports positions in it.
_MODULE_POSITION = re.compile(r"^(failed to parse config JSON: .*) at line 1 column (\d+)$",
                              re.DOTALL)


def _in_file(message: str, config: dict[str, Any], source: tuple[str, str] | None) -> str:
    """The module's parse message with its position moved into the file."""
    match = _MODULE_POSITION.match(message)
    if source is None or match is None:
        return message
    path, text = source
    where = map_position(json.dumps(config), int(match.group(2)), text)
    if where is None:
        return message
    return f"{match.group(1)} at line {where[0]} column {where[1]} of {path}"


def simulate(config: dict[str, Any],
             runner: Callable[[dict[str, Any]], Mapping[str, Any]] | None = None,
             source: tuple[str, str] | None = None) -> Mapping[str, Any]:
    """Call velm.run_simulation (or ``runner``, which fails as it does),
    turning its failures into CommandError and its warnings into one-line
    notes on standard error. `source` (the file's path and text) lets parse
    positions refer to the file."""
    try:
        import velm
    except ImportError as err:
        raise CommandError(f"the velm extension module is not available ({err}); "
                           f"build it with `make build`") from None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = (runner or velm.run_simulation)(config)
        except CommandError:
            raise
        except RuntimeError as err:
            raise CommandError(_one_line(_in_file(str(err), config, source))) from None
        except MemoryError as err:
            raise CommandError(f"out of memory: {err}" if str(err) else "out of memory") from None
        except (KeyboardInterrupt, SystemExit, GeneratorExit):
            raise
        except BaseException as err:  # noqa: BLE001 - the engine's fatal stop
            # An engine stop derives from BaseException so that ordinary
            # handlers do not swallow it; here it is the run's outcome.
            raise CommandError(f"velm stopped: {_one_line(err)}") from None
    for w in caught:
        print(f"{PROG}: warning: {_one_line(w.message)}", file=sys.stderr)
    return result


def _note_mistakes(messages: list[str]) -> None:
    """Likely mistakes as one-line notes on standard error. They pass through
    the warnings machinery first, so `-W ignore::velmtools.VelmtoolsWarning`
    silences them as it would in a script."""
    from .checks import warn_mistakes
    with warnings.catch_warnings(record=True) as caught:
        warn_mistakes(messages)
    for w in caught:
        print(f"{PROG}: warning: {_one_line(w.message)}", file=sys.stderr)


def _announce_cost(config: dict[str, Any], store_paths: bool) -> None:
    """Before a long run (see velmtools.cost), one line on standard error
    with its rays, steps, receivers, expected time and the memory of its
    paths, measured on a sample of the fan. A configuration the sample
    cannot run is left for the run itself to report."""
    from .config import n_rays
    from .cost import MIN_RAYS_TO_SAMPLE, estimate_cost
    try:
        import velm
        if n_rays(config) < MIN_RAYS_TO_SAMPLE:
            return
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the run shows them
            estimate = estimate_cost(config, velm.run_simulation)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException:  # noqa: BLE001 - the run itself reports the failure
        return
    if estimate.is_long(store_paths):
        print(f"{PROG}: this run: {estimate.describe(store_paths)}", file=sys.stderr, flush=True)


def _auto_fan(config: dict[str, Any], accuracy_db: float | None) -> dict[str, Any]:
    """The configuration with the proposed fans of --auto-fan, if given."""
    if accuracy_db is None:
        return config
    from .fan_guidance import apply_fan, propose_fan
    try:
        proposal = propose_fan(config, accuracy_db, paraxial_time=True)
    except (KeyError, TypeError, ValueError, IndexError) as err:
        raise CommandError(f"--auto-fan: {_one_line(err)}") from None
    print(f"{PROG}: --auto-fan: {len(proposal.launch_elev_deg)} elevations x "
          f"{len(proposal.launch_azim_deg)} azimuths, {proposal.spacing_deg:.3g} deg apart, "
          f"with beam.paraxial_time", file=sys.stderr)
    return apply_fan(config, proposal)


def cluster_runner(
        args: argparse.Namespace) -> Callable[[dict[str, Any]], Mapping[str, Any]] | None:
    """The Dask run that --workers or --scheduler ask for, None for a local run."""
    if args.workers is None and args.scheduler is None:
        return None
    try:
        distributed = require("distributed", "dask", "--workers and --scheduler")
    except ImportError as err:
        raise CommandError(str(err)) from None
    from .cluster import local_client, run_blocks
    progress = sys.stderr if args.progress else None

    def run(config: dict[str, Any]) -> dict[str, Any]:
        if args.workers is not None:
            with local_client(args.workers) as client:
                return run_blocks(config, client, progress=progress)
        try:
            client = distributed.Client(args.scheduler, timeout="30s")
        except (OSError, ValueError, TypeError) as err:
            raise CommandError(f"cannot reach the Dask scheduler at {args.scheduler}: "
                               f"{_one_line(err)}") from None
        with client:
            return run_blocks(config, client, progress=progress)
    return run


def _ensure_parent(path: str) -> None:
    parent = os.path.dirname(os.path.abspath(path))
    try:
        os.makedirs(parent, exist_ok=True)
    except OSError as err:
        raise CommandError(f"cannot create directory {parent}: {err.strerror}") from None


def _outputs(args: argparse.Namespace) -> list[Output]:
    """The files this run will write, as their writers name them."""
    outputs = []
    for option, name, suffix in (("--out", "out", ".npz"), ("--plot", "plot", ".png"),
                                 ("--rays", "rays", ".png"),
                                 ("--bathymetry", "bathymetry", ".png"),
                                 ("--tl-lines", "tl_lines", ".png"),
                                 ("--arrivals", "arrivals", ".png")):
        path = getattr(args, name)
        if path:
            path = written_path(path, suffix)
            setattr(args, name, path)
            outputs.append(Output(option, path))
    return outputs


def command_run(args: argparse.Namespace) -> int:
    config, text = read_config(args.config)
    problem = check_outputs(_outputs(args), args.force)
    if problem:
        raise CommandError(problem)
    if _figures(args):
        # Before the run: finding out afterwards loses the run.
        _matplotlib()
    beam = config.get("beam")
    # A missing or malformed beam record is left for the module to report.
    if isinstance(beam, dict):
        if args.progress:
            beam["show_progress"] = True
        if args.rays:
            beam["store_ray_paths"] = True
        if args.arrivals and not beam.get("max_arrivals"):
            beam["max_arrivals"] = CLI_MAX_ARRIVALS
        if args.geometry:
            beam["geometry"] = args.geometry

    from .checks import check_config, check_result, config_errors
    from .fan_guidance import check_fan
    from .config import n_rays
    from .results import FieldResult

    errors = config_errors(config, args.strict)
    if errors:
        raise CommandError("invalid configuration: " + "; ".join(errors))
    config = _auto_fan(config, args.auto_fan)
    _note_mistakes(check_config(config) + check_fan(config))
    runner = cluster_runner(args)
    if runner is None:
        _announce_cost(config, bool(args.rays))
    start = time.perf_counter()
    raw = simulate(config, runner, (args.config, text))
    seconds = time.perf_counter() - start
    try:
        result = FieldResult.from_dict(raw)
    except (KeyError, ValueError) as err:
        raise CommandError(f"unexpected result layout: {err}") from None
    _note_mistakes(check_result(result, config))
    if result.shape[0] and not 0 <= args.freq_index < result.shape[0]:
        raise CommandError(f"--freq-index {args.freq_index} is out of range: the run "
                           f"has {result.shape[0]} frequencies")

    written = []
    if args.out:
        _ensure_parent(args.out)
        try:
            result.save(args.out, config_json=json.dumps(config))
        except OSError as err:
            raise CommandError(f"cannot write {args.out}: {err.strerror or err}") from None
        written.append(args.out)
    if _figures(args):
        written += _draw(result, config, args)

    try:
        rays = n_rays(config)
    except (KeyError, TypeError):
        rays = len(result.ray_paths)
    n_freq = result.shape[0]
    summary = (f"{PROG}: {rays} rays, {result.n_receivers} receivers, {n_freq} "
               f"frequenc{'y' if n_freq == 1 else 'ies'}, {seconds:.2f} s")
    summary += f"; wrote {', '.join(written)}" if written else "; nothing written (see --out, --plot, --rays)"
    print(summary)
    return 0


def _figures(args: argparse.Namespace) -> bool:
    return bool(args.plot or args.rays or args.bathymetry or args.tl_lines or args.arrivals)


def _matplotlib() -> Any:
    """matplotlib set to draw files only, or CommandError naming the extra."""
    try:
        matplotlib = require("matplotlib", "plot",
                             "drawing --plot, --rays, --bathymetry, --tl-lines or --arrivals")
    except ImportError as err:
        raise CommandError(str(err)) from None
    matplotlib.use("Agg")  # files only; never needs a display
    return matplotlib


def _draw(result, config: dict[str, Any], args: argparse.Namespace) -> list[str]:
    _matplotlib()
    import matplotlib.pyplot as plt
    from .plotting import plot_bathymetry, rays_figure, tl_figure, tl_lines_figure

    written = []
    jobs = []
    if (args.plot or args.tl_lines) and result.shape[0] == 0:
        raise CommandError("cannot plot transmission loss: source.freq_hz is empty")
    if args.tl_lines:
        jobs.append((args.tl_lines, lambda: tl_lines_figure(
            result, config, depths_m=args.depths, freq_index=args.freq_index)))
    if args.plot:
        jobs.append((args.plot, lambda: tl_figure(
            result, config, freq_index=args.freq_index,
            vmin=args.tl_range[0] if args.tl_range else None,
            vmax=args.tl_range[1] if args.tl_range else None)))
    if args.rays:
        jobs.append((args.rays, lambda: rays_figure(result, config, max_rays=args.max_rays,
                                                    color_by=args.color_by)))
    if args.bathymetry:
        def bathymetry_figure():
            fig, ax = plt.subplots(figsize=(6.5, 5.5), layout="constrained")
            plot_bathymetry(config["bathymetry"], ax, source=config["source"],
                            receivers=config["receivers"])
            return fig
        jobs.append((args.bathymetry, bathymetry_figure))
    if args.arrivals:
        from .arrival_plots import arrivals_figure
        jobs.append((args.arrivals, lambda: arrivals_figure(
            result, config, receiver=args.receiver, freq_index=args.freq_index)))
    for path, make in jobs:
        _ensure_parent(path)
        try:
            fig = make()
        except (KeyError, TypeError, ValueError) as err:
            raise CommandError(f"cannot draw {path}: {_one_line(err)}") from None
        try:
            fig.savefig(path, dpi=150)
        except (OSError, ValueError) as err:
            raise CommandError(f"cannot write {path}: {_one_line(err)}") from None
        finally:
            plt.close(fig)
        written.append(path)
    return written


def command_examples(args: argparse.Namespace) -> int:
    from .examples import write_examples
    try:
        paths = write_examples(args.directory)
    except OSError as err:
        raise CommandError(f"cannot write examples to {args.directory}: "
                           f"{err.strerror or err}") from None
    print(f"{PROG}: wrote {', '.join(paths)}")
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        if args.command == "run":
            return command_run(args)
        return command_examples(args)
    except CommandError as err:
        print(f"{PROG}: error: {err}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{PROG}: error: interrupted", file=sys.stderr)
        return 130
    except MemoryError:
        print(f"{PROG}: error: out of memory", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
