"""Positions in JSON text, for error messages that point into the user's file.

The command line reads a configuration file with :func:`json.loads`, which
silently keeps the last of two equal keys, and hands the module a dictionary
that the module serialises again on one line; the module's positions then
refer to that line, not to the file. :func:`json_marks` lists where every key,
value and closing bracket of a valid JSON text starts, by path, so that both
duplicate keys and the module's positions can be given as line and column of
the file.
"""

from __future__ import annotations

import bisect
import re
from json.decoder import scanstring  # type: ignore[attr-defined]  # public, not in typeshed
from typing import NamedTuple

_SPACE = re.compile(r"[ \t\n\r]*")
_NUMBER = re.compile(r"-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][-+]?\d+)?")
# Python's reader and writer also know these three words for non-finite floats.
_LITERALS = ("true", "false", "null", "NaN", "Infinity", "-Infinity")

Path = tuple


class Mark(NamedTuple):
    offset: int  # character offset of the first character
    path: Path  # keys and list indices from the top-level value
    kind: str  # "key", "value" or "close" (the closing bracket of `path`)


class DuplicateKey(NamedTuple):
    key: str
    line: int
    column: int


def json_marks(text: str) -> list[Mark]:
    """Every key, value and closing bracket of `text`, which must be valid
    JSON (as :func:`json.loads` reads it), in document order."""
    marks: list[Mark] = []

    def skip_space(i: int) -> int:
        space = _SPACE.match(text, i)  # always matches, perhaps nothing
        return space.end() if space else i

    def value(i: int, path: Path) -> int:
        i = skip_space(i)
        marks.append(Mark(i, path, "value"))
        c = text[i]
        if c in "{[":
            is_object, close = c == "{", "}" if c == "{" else "]"
            i = skip_space(i + 1)
            index = 0
            while text[i] != close:
                if is_object:
                    key, after = scanstring(text, i + 1)
                    marks.append(Mark(i, path + (key,), "key"))
                    i = value(skip_space(after) + 1, path + (key,))  # past the colon
                else:
                    i = value(i, path + (index,))
                index += 1
                i = skip_space(i)
                if text[i] == ",":
                    i = skip_space(i + 1)
            marks.append(Mark(i, path, "close"))
            return i + 1
        if c == '"':
            return scanstring(text, i + 1)[1]
        number = _NUMBER.match(text, i)
        if number:
            return number.end()
        for word in _LITERALS:
            if text.startswith(word, i):
                return i + len(word)
        raise ValueError(f"not JSON at offset {i}")

    value(0, ())
    return marks


def line_column(text: str, offset: int) -> tuple[int, int]:
    """1-based line and column of the character at `offset`."""
    line = text.count("\n", 0, offset) + 1
    return line, offset - (text.rfind("\n", 0, offset) + 1) + 1


def first_duplicate_key(text: str) -> DuplicateKey | None:
    """The first key that repeats one earlier in the same object, with the
    line and column of its opening quote."""
    seen: set[Path] = set()
    for mark in json_marks(text):
        if mark.kind != "key":
            continue
        if mark.path in seen:
            return DuplicateKey(mark.path[-1], *line_column(text, mark.offset))
        seen.add(mark.path)
    return None


def map_position(written: str, column: int, original: str) -> tuple[int, int] | None:
    """Line and column in `original` of what the 1-based `column` of the
    one-line text `written` (a re-serialisation of the same document, perhaps
    with keys added) points at: the start of the same key, value or closing
    bracket, or of the nearest enclosing value when it has no counterpart.
    None when `written` is not one line of JSON."""
    try:
        written_marks = json_marks(written)
        original_marks = json_marks(original)
    except (ValueError, IndexError):
        return None
    offsets = [m.offset for m in written_marks]
    at = bisect.bisect_right(offsets, column - 1) - 1
    if at < 0:
        return None
    target = written_marks[at]
    where = {(m.path, m.kind): m.offset for m in original_marks}
    path, kind = target.path, target.kind
    while (path, kind) not in where:
        if not path:
            return None
        path, kind = path[:-1], "value"
    return line_column(original, where[(path, kind)])
