"""The installed module against the engine's own record of the reference
cases: the reduced runs must give exactly the delays, amplitudes and
pressures whose digests the C++ tests pin (tests/cpp/engine/
reference_golden_test.cpp, one worker). The module is built apart from the
C++ tests (its own build, or a wheel with its own bundled libraries); this
shows that the module users install computes the same bits."""

from __future__ import annotations

import importlib.util
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]

# delay, amplitude, pressure digests of the one-worker golden runs.
EXPECTED = {
    "freefield": (0x8E91E9560F5101FD, 0x6FA1A723A8B91765, 0x57E51AFB02842201),
    "lloyd": (0x2E9EB9DF7532CF98, 0xEB82EA3023EC1E92, 0x213FF14F8C98C439),
    "shelf": (0x17F6B6062E9767B4, 0x1941B600EF6CD795, 0x7BBD7DEB234D6380),
    "wedge": (0x3071AB17257F1868, 0x7851682ECF36DB69, 0x73FA7F0CBEE67B72),
}

# Runs in a fresh interpreter: the worker count is fixed when the module first
# builds its pool, and one worker makes the sums' grouping independent of the
# machine. Prints FNV-1a digests of the float32 bit patterns, in the engine's
# order (pressures as interleaved real and imaginary parts).
CHILD = r"""
import json, struct, sys
import velm

def fnv(values):
    h = 0xcbf29ce484222325
    for byte in struct.pack("<%df" % len(values), *values):
        h = ((h ^ byte) * 0x100000001b3) & 0xffffffffffffffff
    return h

out = {}
for name, config in json.loads(sys.stdin.read()).items():
    field = velm.run_simulation(config)["pressure_field"]
    pressure = [v for pair in zip(field["pressure_re"], field["pressure_im"]) for v in pair]
    out[name] = [fnv(field["delay_s"]), fnv(field["amplitude"]), fnv(pressure)]
print(json.dumps(out))
"""


def reference_configs() -> dict:
    spec = importlib.util.spec_from_file_location("reference_cases",
                                                  REPO / "bench" / "reference_cases.py")
    assert spec and spec.loader
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return {name: module.reference_case(name, "golden") for name in EXPECTED}


@pytest.fixture(scope="module")
def digests() -> dict:
    env = dict(os.environ, VELM_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(reference_configs()),
                          capture_output=True, text=True, env=env, check=True)
    return json.loads(done.stdout)


@pytest.mark.parametrize("case", sorted(EXPECTED))
def test_reduced_reference_case_repeats_bit_for_bit(digests: dict, case: str) -> None:
    names = ("delay", "amplitude", "pressure")
    got = dict(zip(names, (hex(v) for v in digests[case])))
    assert got == dict(zip(names, (hex(v) for v in EXPECTED[case])))
