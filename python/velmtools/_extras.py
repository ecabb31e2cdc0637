"""Optional dependencies: importing one that is missing names the extra of
the velm distribution that installs it."""

from __future__ import annotations

import importlib
from types import ModuleType


def require(module: str, extra: str, feature: str) -> ModuleType:
    """Import ``module``, or raise ImportError naming ``pip install 'velm[extra]'``.

    Parameters
    ----------
    module : str
        Dotted name of the optional module, e.g. ``"matplotlib.pyplot"``.
    extra : str
        The velm extra that provides it: ``plot``, ``xarray``, ``pandas``, ``dask`` or
        ``ocean``.
    feature : str
        What needs it, for the message (``"plotting"``, ``"FieldResult.to_xarray"``).
    """
    try:
        return importlib.import_module(module)
    except ImportError as err:
        top = module.partition(".")[0]
        raise ImportError(f"{feature} needs {top}, which is not installed; install it with "
                          f"pip install 'velm[{extra}]'") from err
