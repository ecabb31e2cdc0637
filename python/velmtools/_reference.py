"""The reference documentation of ``velm.run_simulation`` for help() readers
of velmtools' entry points."""

from __future__ import annotations

import ast
import importlib.util
from pathlib import Path


def with_module_reference(doc: str) -> str:
    """``doc`` followed by the reference of ``velm.run_simulation``, read from
    the type stub installed beside the extension, where it is written once."""
    return (doc + "\nReference of velm.run_simulation\n"
            "================================\n\n" + _module_reference())


def _module_reference() -> str:
    spec = importlib.util.find_spec("velm")
    stub = Path(spec.origin).with_name("velm.pyi") if spec and spec.origin else None
    if stub is None or not stub.is_file():
        return "The reference of velm.run_simulation is in its type stub, velm.pyi."
    for node in ast.parse(stub.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.FunctionDef) and node.name == "run_simulation":
            return ast.get_docstring(node) or ""
    return ""
