"""Files of the established Fortran toolchain: scenes in (``.env`` with
``.bty``, ``.ati``, ``.ssp``, ``.sbp``), transmission loss (``.shd``) and
arrivals (``.arr``) out, in the layouts and phase convention of
``docs/file-formats.md``."""

from .env import EnvScene, read_env
from .listdirected import FormatError

__all__ = ["EnvScene", "read_env", "FormatError"]
