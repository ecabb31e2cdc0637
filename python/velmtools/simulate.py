"""One call from a configuration to a checked :class:`FieldResult`."""

from __future__ import annotations

from typing import Any, Mapping

from .checks import check_config, check_result, warn_mistakes
from .results import FieldResult


def run(config: Mapping[str, Any], *, check: bool = True) -> FieldResult:
    """Run ``config`` through ``velm.run_simulation`` and return its field.

    With ``check`` (the default) likely mistakes in the configuration are
    warned about before the run and receivers in the water that no beam
    reached after it, as :class:`~velmtools.VelmtoolsWarning`. The module's
    own warnings and exceptions pass through unchanged.
    """
    import velm  # the compiled extension; velmtools itself does not need it

    if check:
        warn_mistakes(check_config(config), stacklevel=2)
    result = FieldResult.from_dict(velm.run_simulation(dict(config)))
    if check:
        warn_mistakes(check_result(result, config), stacklevel=2)
    return result
