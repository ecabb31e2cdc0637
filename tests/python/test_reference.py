"""The reference documentation in python/velm.pyi against the configuration
reader and real results, so that the documentation cannot drift: every key
the reader knows is documented, every documented configuration key is read,
every result key a run returns is documented (and typed), and the example
runs."""

from __future__ import annotations

import ast
import copy
import doctest
import re
import warnings
from functools import cache
from pathlib import Path

import pytest

import velm

REPO = Path(__file__).resolve().parents[2]
STUB = REPO / "python" / "velm.pyi"
READER_SOURCES = sorted((REPO / "src" / "config").glob("*.cpp"))

# "name, other.name : type" at the start of a numpydoc entry.
ENTRY = re.compile(r"^(?P<names>[A-Za-z_][\w.]*(?:, [A-Za-z_][\w.]*)*) : ")
# The first element of a brace-initialised field-table row in the reader:
# {"key", true, ...} (record fields) or {"key", &Type::member, ...} /
# {"key", nullptr, ...} (bottom-model fields).
READER_FIELD = re.compile(r'\{\s*"([a-z][a-z0-9_]*)",\s*(?:true|false|&|nullptr)')
PROBE = {"velm_probe": None}


@cache
def stub_tree() -> ast.Module:
    return ast.parse(STUB.read_text(encoding="utf-8"))


@cache
def reference() -> str:
    for node in stub_tree().body:
        if isinstance(node, ast.FunctionDef) and node.name == "run_simulation":
            doc = ast.get_docstring(node)
            assert doc, "run_simulation has no docstring in the stub"
            return doc
    raise AssertionError("run_simulation is not declared in the stub")


def documented(section: str) -> set[str]:
    lines = reference().splitlines()
    start = lines.index(section) + 2  # title, then its underline
    names: set[str] = set()
    for line in lines[start:]:
        if line and set(line) == {"-"}:
            break  # the next section's underline
        match = ENTRY.match(line)
        if match:
            names.update(match["names"].split(", "))
    names.discard(lines[start - 1])  # the title itself, seen above an underline
    return names


def config_keys() -> set[str]:
    return documented("Parameters") - {"py_cfg"}


def reader_keys() -> set[str]:
    return {key for path in READER_SOURCES for key in READER_FIELD.findall(path.read_text())}


def typed_keys(class_name: str) -> set[str]:
    for node in stub_tree().body:
        if isinstance(node, ast.ClassDef) and node.name == class_name:
            return {item.target.id for item in node.body
                    if isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name)}
    raise AssertionError(f"{class_name} is not declared in the stub")


def test_reader_sources_are_found():
    # Guards the drift checks below against a moved reader or a changed idiom.
    assert {"x_ssp_m", "bottom_model", "shear_speed_m_s", "integration_method"} <= reader_keys()


def test_every_key_the_reader_knows_is_documented():
    names = {name for path in config_keys() for name in path.split(".")}
    undocumented = reader_keys() - names
    assert not undocumented, (
        f"configuration keys {sorted(undocumented)} are read by src/config but not documented "
        f"in python/velm.pyi: add a 'record.key : type' entry to run_simulation's Parameters")


def probe_paths() -> list[str]:
    # Records and their direct fields can be probed through the module;
    # deeper keys (inside bottom_model, whose unknown keys are dropped
    # silently) are covered by the reader-source check above.
    paths = {path for path in config_keys() if path.count(".") == 1}
    return sorted(paths | {path.split(".")[0] for path in paths})


@pytest.mark.parametrize("path", probe_paths())
def test_every_documented_key_is_read(tiny_config, path):
    # A value of the wrong type either fails the reading (a known key) or is
    # ignored with an "unknown input key" warning naming exactly this path.
    config = copy.deepcopy(tiny_config)
    *parents, leaf = path.split(".")
    node = config
    for name in parents:
        node = node.setdefault(name, {})
    node[leaf] = PROBE
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            velm.run_simulation(config)
        except RuntimeError:
            return
    ignored = f"velm: unknown input key is ignored: config.{path}"
    assert ignored not in [str(w.message) for w in caught], (
        f"python/velm.pyi documents {path}, which the reader does not know")


# Result dictionaries whose keys are documented one by one.
SECTIONS = {"pressure_field": "_PressureField", "arrivals": "_Arrivals"}


def result_keys(result: dict) -> set[str]:
    return set(result) | {f"{section}.{key}" for section in SECTIONS if section in result
                          for key in result[section]}


@pytest.mark.parametrize("mode", ["grid", "array", "arrivals"])
def test_every_result_key_is_documented(tiny_config, mode):
    config = copy.deepcopy(tiny_config)
    config["beam"]["store_ray_paths"] = True
    if mode == "arrivals":
        config["beam"]["max_arrivals"] = 3
    if mode == "array":
        config["receivers"].update(config_type="array", x_rcvr_m=[0.0, 0.0],
                                   y_rcvr_m=[100.0, 200.0], z_rcvr_m=[50.0, 50.0])
    undocumented = result_keys(velm.run_simulation(config)) - documented("Returns")
    assert not undocumented, (f"result keys {sorted(undocumented)} are not documented in "
                              f"python/velm.pyi (Returns and the TypedDicts)")


def test_documented_result_keys_are_typed():
    typed = typed_keys("_Result") | {f"{section}.{key}" for section, name in SECTIONS.items()
                                     for key in typed_keys(name)}
    assert documented("Returns") == typed


def test_reference_example_runs():
    test = doctest.DocTestParser().get_doctest(
        reference(), {"run_simulation": velm.run_simulation}, "velm.run_simulation",
        str(STUB), 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert test.examples and runner.failures == 0


@pytest.mark.parametrize("installed", ["velm.pyi", "velm-stubs/__init__.pyi"],
                         ids=["beside-extension", "stub-package"])
def test_stub_is_installed(installed):
    copy = Path(velm.__file__).parent / installed
    assert copy.read_text(encoding="utf-8") == STUB.read_text(encoding="utf-8")
