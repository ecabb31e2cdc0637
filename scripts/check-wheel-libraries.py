"""Checks, with ldd, that the installed velm extension resolves every shared
library outside the manylinux platform set from its own wheel (velm.libs/),
never from the system; and that oneTBB and simdjson are among those it
carries. Run it with the interpreter of the environment that holds the wheel.
Exit status 1 with the offending lines otherwise.
"""

import importlib.util
import os
import re
import subprocess
import sys

# The libraries every manylinux policy lets a wheel take from the system
# (glibc's and GCC's runtime), with the loader and the kernel's vDSO.
PLATFORM_LIBRARIES = {
    "libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
    "libresolv.so.2", "libutil.so.1", "libnsl.so.1", "libstdc++.so.6", "libgcc_s.so.1",
    "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1", "linux-vdso.so.1",
}
CARRIED = ("libtbb", "libsimdjson")

# "name => /path (0x...)", "name => not found", "/path (0x...)", "name (0x...)"
LINE = re.compile(r"^\s*(?P<name>\S+)(?:\s+=>\s+(?P<path>\S+|not found))?")


def main() -> int:
    spec = importlib.util.find_spec("velm")
    if spec is None or spec.origin is None:
        print("check-wheel-libraries: velm is not installed", file=sys.stderr)
        return 1
    extension = os.path.realpath(spec.origin)
    libs_dir = os.path.join(os.path.dirname(extension), "velm.libs")
    env = {key: value for key, value in os.environ.items() if key != "LD_LIBRARY_PATH"}
    listing = subprocess.run(["ldd", extension], check=True, capture_output=True, text=True,
                             env=env).stdout
    problems, carried = [], []
    for line in listing.splitlines():
        match = LINE.match(line)
        if not match:
            continue
        name, path = match["name"], match["path"] or match["name"]
        base = os.path.basename(name)
        if base in PLATFORM_LIBRARIES:
            continue
        if path == "not found":
            problems.append(f"{name}: not found")
        elif os.path.dirname(os.path.realpath(path)) != libs_dir:
            problems.append(f"{name}: resolved outside the wheel, from {path}")
        else:
            carried.append(base)
    for prefix in CARRIED:
        if not any(base.startswith(prefix) for base in carried):
            problems.append(f"{prefix}: not loaded from the wheel's velm.libs")
    print(f"check-wheel-libraries: {extension}")
    print(f"  from the wheel: {', '.join(sorted(carried)) or 'nothing'}")
    for problem in problems:
        print(f"  PROBLEM {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
