"""One call from a configuration to a checked :class:`FieldResult`."""

from __future__ import annotations

from typing import Any, Mapping, Sequence

from ._plain import plain
from ._reference import with_module_reference
from .checks import check_config, check_result, config_errors, raise_errors, warn_mistakes
from .fan_guidance import check_fan
from .results import FieldResult


def run(config: Mapping[str, Any] | Sequence[Any], *, check: bool = True,
        strict: bool = False) -> FieldResult:
    import velm  # the compiled extension; velmtools itself does not need it

    config = plain(config)
    # The checks read the record form; a configuration given positionally
    # goes to the module unchecked.
    if not isinstance(config, Mapping):
        return FieldResult.from_dict(velm.run_simulation(config))
    raise_errors(config_errors(config, strict))
    if check:
        warn_mistakes(check_config(config) + check_fan(config), stacklevel=2)
    result = FieldResult.from_dict(velm.run_simulation(config))
    if check:
        warn_mistakes(check_result(result, config), stacklevel=2)
    return result


_RUN_DOC = """Run a configuration with velm and return the field as numpy arrays.

Parameters
----------
config : mapping or sequence
    The configuration of ``velm.run_simulation`` (reference below), in which
    numpy arrays, numpy scalars and pandas Series may stand for any list or
    number; multi-dimensional arrays are read in row-major order (a sound
    speed of shape (nx, ny, nz) for ``c_m_s``, a depth of shape (nx, ny) for
    ``z_bty_m``).
check : bool, default True
    Warn about likely mistakes in the configuration before the run (among
    them a launch fan coarser than the guidance for 1 dB, as the command
    line does) and, after it, about receivers in the water that no beam
    reached and arrival lists that reached ``beam.max_arrivals``.
strict : bool, default False
    Also reject keys that no record knows, inside ``bottom_model`` too
    (where the module drops them without a warning), naming the likely
    intended key.

Returns
-------
FieldResult
    The result dictionary reshaped into numpy arrays (pressure of shape
    (F, A, B, C), delay and amplitude of shape (A, B, C), axes, ray paths).

Raises
------
ValueError
    Before the run, listing every impossible input of a configuration given
    by record, each with its fix: a list whose length does not fit its grid
    (``c_m_s``, ``z_bty_m``, array receivers; expected and given counts),
    a seabed above the sea surface, a water sound speed below 300 or above
    2000 m/s, a seabed compressional speed below 300 m/s, a density above
    10 g/cm³; with ``strict``, unknown keys.
RuntimeError, TypeError, BaseException
    As ``velm.run_simulation``.

Warns
-----
VelmtoolsWarning
    With ``check``, one per likely mistake. The module's own warnings and
    exceptions pass through unchanged.

See Also
--------
velm.run_simulation : the engine call, whose reference follows.
FieldResult.from_dict : the conversion of its result.
"""


run.__doc__ = with_module_reference(_RUN_DOC)
