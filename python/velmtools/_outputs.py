"""Output paths of one command-line run, checked before the run starts.

A run can take minutes; finding out afterwards that its result cannot be
written, or that it has just replaced last week's result, loses that work.
"""

from __future__ import annotations

import os
from typing import NamedTuple


class Output(NamedTuple):
    option: str  # "--out", "--plot", ...
    path: str  # the file that will be written


def written_path(path: str, default_suffix: str) -> str:
    """The file a writer actually creates for `path`: numpy's ``savez`` adds
    ``.npz`` to any other name, matplotlib adds its default ``.png`` to a
    name without a suffix."""
    if default_suffix == ".npz":
        return path if path.endswith(".npz") else path + ".npz"
    return path if os.path.splitext(path)[1] else path + default_suffix


def _nearest_existing(directory: str) -> str:
    while directory and not os.path.exists(directory):
        parent = os.path.dirname(directory)
        if parent == directory:
            break
        directory = parent
    return directory or "."


def output_problem(path: str, force: bool) -> str | None:
    """Why `path` cannot be written (one line), or None."""
    if os.path.isdir(path):
        return f"cannot write {path}: it is a directory"
    if os.path.lexists(path):
        if not force:
            return f"{path} exists; use --force to overwrite it"
        if not os.access(path, os.W_OK):
            return f"cannot write {path}: permission denied"
        return None
    parent = os.path.dirname(os.path.abspath(path))
    existing = _nearest_existing(parent)
    if not os.path.isdir(existing):
        return f"cannot write {path}: {existing} is not a directory"
    if not os.access(existing, os.W_OK | os.X_OK):
        return f"cannot write {path}: permission denied in {existing}"
    return None


def check_outputs(outputs: list[Output], force: bool) -> str | None:
    """The first problem with the outputs of one run: two options naming one
    file, or a path that cannot be written (output_problem)."""
    seen: dict[str, str] = {}
    for output in outputs:
        key = os.path.realpath(output.path)
        if key in seen:
            return f"{seen[key]} and {output.option} both name {output.path}"
        seen[key] = output.option
    for output in outputs:
        problem = output_problem(output.path, force)
        if problem:
            return problem
    return None
