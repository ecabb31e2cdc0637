"""The installed module against the engine's own record of the reference
cases: the reduced runs must give exactly the delays, amplitudes and
pressures whose digests the C++ tests pin (tests/cpp/engine/
reference_golden_test.cpp). The module is built apart from the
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

# delay, amplitude, pressure digests of the golden runs.
EXPECTED = {
    "freefield": (0x6DB02D9287636CDF, 0xE57A4525D484C45A, 0xD551607E9D8EE3FF),
    "lloyd": (0x12F0A88A4DAE1469, 0xBFA6A33384E62FD5, 0xA01C089E27D87475),
    "shelf": (0x476BCA517067879C, 0x1BEFA74BE10B0127, 0x766E0E614E3A425C),
    "wedge": (0x56F4D6B76CF01FA7, 0x7492E1588FCDDBDD, 0x6DE25E11451A4FBE),
}

# Runs in a fresh interpreter, whose pool the module builds on first use: the
# bits do not depend on the worker count, and two workers put the parallel
# merge to the test. Prints FNV-1a digests of the float32 bit patterns, in the engine's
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
    env = dict(os.environ, VELM_NUM_THREADS="2")
    done = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(reference_configs()),
                          capture_output=True, text=True, env=env, check=True)
    return json.loads(done.stdout)


@pytest.mark.parametrize("case", sorted(EXPECTED))
def test_reduced_reference_case_repeats_bit_for_bit(digests: dict, case: str) -> None:
    names = ("delay", "amplitude", "pressure")
    got = dict(zip(names, (hex(v) for v in digests[case])))
    assert got == dict(zip(names, (hex(v) for v in EXPECTED[case])))
