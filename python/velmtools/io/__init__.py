"""Files of the established Fortran toolchain: scenes in (``.env`` with
``.bty``, ``.ati``, ``.ssp``, ``.sbp``), transmission loss (``.shd``) and
arrivals (``.arr``) out, in the layouts and phase convention of
``docs/file-formats.md``; and, in ``velmtools.io.frames``, arrival and
transmission-loss tables in the shapes of the most used Python front end
of those codes."""

from .env import EnvScene, read_env
from .listdirected import FormatError

__all__ = ["EnvScene", "read_env", "FormatError"]
