"""The installed distribution as users meet it: one version everywhere, an
extension that needs no third-party package, and optional packages that name
the extra installing them when missing."""

from __future__ import annotations

import importlib.metadata
import json
import subprocess
import sys
import textwrap

import pytest

import velm
import velmtools
from velmtools._extras import require


def run_python(code: str, *args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *args],
                          capture_output=True, text=True, timeout=120)


def test_one_version_everywhere():
    assert velm.__version__ == velmtools.__version__ == importlib.metadata.version("velm")
    assert "__version__" not in velm.__all__


def test_command_line_version():
    done = subprocess.run([sys.executable, "-m", "velmtools", "--version"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0
    assert done.stdout.strip() == f"velmtools {velmtools.__version__}"


def test_extension_runs_without_numpy_or_matplotlib(tiny_config):
    # A None entry in sys.modules makes every import of that name fail, as if
    # the package were not installed.
    done = run_python("""
        import json, sys
        for name in ("numpy", "matplotlib"):
            sys.modules[name] = None
        import velm
        field = velm.run_simulation(json.loads(sys.argv[1]))["pressure_field"]
        print(field["delay_s"][0])
    """, json.dumps(tiny_config))
    assert done.returncode == 0, done.stderr
    assert float(done.stdout) == pytest.approx(100.0 / 1500.0, rel=1e-6)


def test_command_line_names_the_plot_extra(tiny_config, tmp_path):
    config = tmp_path / "config.json"
    config.write_text(json.dumps(tiny_config))
    done = run_python("""
        import sys
        sys.modules["matplotlib"] = None
        from velmtools.__main__ import main
        sys.exit(main(sys.argv[1:]))
    """, "run", str(config), "--plot", str(tmp_path / "tl.png"))
    assert done.returncode == 1
    # The last line; notes on the one-ray fan may come before it.
    assert done.stderr.splitlines()[-1].startswith("velmtools: error: ")
    assert "pip install 'velm[plot]'" in done.stderr
    assert "Traceback" not in done.stderr


@pytest.mark.parametrize("module, extra", [("xarray", "xarray"), ("matplotlib", "plot"),
                                           ("pandas", "pandas"), ("dask", "dask")],
                         ids=["xarray", "plot", "pandas", "dask"])
def test_missing_optional_package_names_its_extra(monkeypatch, module, extra):
    monkeypatch.setitem(sys.modules, module.partition(".")[0], None)
    with pytest.raises(ImportError, match=rf"pip install 'velm\[{extra}\]'"):
        require(module, extra, "this feature")


def test_to_xarray_names_the_xarray_extra(monkeypatch, tiny_config):
    result = velmtools.FieldResult.from_dict(velm.run_simulation(tiny_config))
    monkeypatch.setitem(sys.modules, "xarray", None)
    with pytest.raises(ImportError, match=r"FieldResult.to_xarray needs xarray.*velm\[xarray\]"):
        result.to_xarray()


def test_extras_cover_what_velmtools_imports():
    # Every optional package velmtools asks for by extra is declared in it.
    requirements = importlib.metadata.requires("velm") or []
    declared = {}
    for line in requirements:
        name, _, marker = line.partition(";")
        if "extra ==" in marker:
            extra = marker.split("extra ==")[1].strip().strip("'\"")
            declared.setdefault(extra, set()).add(name.split(">")[0].split("[")[0].strip())
    assert {"matplotlib"} <= declared["plot"]
    assert {"xarray", "pandas"} <= declared["xarray"]
    assert {"pandas"} <= declared["pandas"]
    assert {"dask", "distributed"} <= declared["dask"]
    assert [r for r in requirements if "extra ==" not in r] == ["numpy>=1.24"]
