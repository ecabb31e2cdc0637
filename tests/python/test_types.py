"""The type information shipped with the packages holds: mypy accepts
velmtools and the velm stub (configuration in pyproject.toml), and a user's
type checker finds both installed packages' types."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]

pytest.importorskip("mypy", reason="mypy is part of the test extra")


@pytest.mark.skipif(bool(os.environ.get("VELM_TEST_INSTALLED")),
                    reason="checks the source tree, once, in the development environment")
def test_mypy_accepts_velmtools_and_the_stub():
    done = subprocess.run([sys.executable, "-m", "mypy", "--no-error-summary"], cwd=REPO,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr


def test_installed_packages_carry_their_types(tmp_path):
    # Outside the source tree and its configuration, as in a user's project.
    (tmp_path / "use.py").write_text(
        "import velm, velmtools\n"
        "reveal_type(velm.run_simulation)\n"
        "reveal_type(velmtools.run)\n")
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(REPO / ".mypy_cache"), "use.py"],
        cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "-> TypedDict(velm._Result" in done.stdout  # from the stub, not Any
    assert "-> velmtools.results.FieldResult" in done.stdout
