"""Text files of the established Fortran toolchain, read the way its
list-directed READ statements read them.

Each READ starts on a fresh line and takes as many values as it asks for,
across lines if it must; values are separated by blanks or commas, strings
are quoted, ``r*v`` repeats a value r times, and a slash ends the READ early,
leaving the items not yet read at their defaults. Whatever a READ leaves on
its last line is skipped.
"""

from __future__ import annotations

import os
import re
from dataclasses import dataclass

_TOKEN = re.compile(r"'[^']*'|\"[^\"]*\"|/|[^\s,/]+")


@dataclass(frozen=True)
class Value:
    """One value of a READ: its text (unquoted), whether it was quoted, and
    the 1-based line it stands on."""

    text: str
    quoted: bool
    line: int


@dataclass(frozen=True)
class Record:
    """The values one READ took, the line it began on, and whether a slash
    ended it before all the values it asked for."""

    values: tuple[Value, ...]
    line: int
    slashed: bool


class FormatError(ValueError):
    """A file that cannot be read or that asks for what velm cannot do; the
    message starts with the file and the line."""


class ListDirected:
    """A file read one list-directed READ at a time."""

    def __init__(self, path: str | os.PathLike) -> None:
        self.path = os.fspath(path)
        with open(self.path, encoding="utf-8", errors="replace") as fh:
            self.lines = fh.read().splitlines()
        self.next_line = 0

    def error(self, line: int, message: str) -> FormatError:
        return FormatError(f"{self.path}, line {line}: {message}")

    def at_end(self) -> bool:
        return all(not text.strip() for text in self.lines[self.next_line:])

    def peek_quoted(self) -> bool:
        """Whether the next READ begins with a quoted string."""
        for text in self.lines[self.next_line:]:
            tokens = _TOKEN.findall(text)
            if tokens:
                return tokens[0][0] in "'\""
        return False

    def read(self, count: int, what: str) -> Record:
        """The next READ of up to ``count`` values (``what`` names them for
        the message when the file ends first)."""
        values: list[Value] = []
        first = self.next_line + 1
        while len(values) < count:
            if self.next_line >= len(self.lines):
                raise self.error(len(self.lines), f"the file ends before {what}")
            number = self.next_line + 1
            self.next_line += 1
            for token in _TOKEN.findall(self.lines[number - 1]):
                if token == "/":
                    return Record(tuple(values), first, True)
                values.extend(_expand(token, number))
                if len(values) >= count:
                    break
        return Record(tuple(values[:count]), first, False)

    def read_line(self, what: str) -> Record:
        """The values of the next line alone (up to a slash), for options
        whose trailing numbers files often leave out."""
        if self.next_line >= len(self.lines):
            raise self.error(len(self.lines), f"the file ends before {what}")
        number = self.next_line + 1
        self.next_line += 1
        values: list[Value] = []
        for token in _TOKEN.findall(self.lines[number - 1]):
            if token == "/":
                return Record(tuple(values), number, True)
            values.extend(_expand(token, number))
        return Record(tuple(values), number, False)

    def number(self, value: Value, what: str) -> float:
        try:
            return float(value.text.replace("d", "e").replace("D", "E"))
        except ValueError:
            raise self.error(value.line, f"{what}: '{value.text}' is not a number") from None

    def numbers(self, count: int, what: str, defaults: tuple[float, ...] = ()) -> list[float]:
        """``count`` numbers of one READ; a slash leaves the rest at
        ``defaults`` (positionally), and an error names the missing ones."""
        record = self.read(count, what)
        out = [self.number(v, what) for v in record.values]
        missing = count - len(out)
        if missing and len(defaults) >= count:
            out += list(defaults[len(out):count])
        elif missing:
            raise self.error(record.line, f"{what}: {count} values needed, {len(out)} given")
        return out

    def text(self, what: str) -> tuple[str, int]:
        """A READ of one string: its text and line."""
        record = self.read(1, what)
        if not record.values:
            raise self.error(record.line, f"{what}: missing")
        return record.values[0].text, record.line

    def vector(self, what: str) -> tuple[list[float], int]:
        """A count on one READ and that many values on the next, the
        toolchain's way of giving a list: ``first last /`` after a count above
        two stands for that many equally spaced values."""
        (n,) = self.numbers(1, f"the number of {what}")
        count = int(n)
        record = self.read(count, what)
        values = [self.number(v, what) for v in record.values]
        if record.slashed and len(values) == 2 and count > 2:
            step = (values[1] - values[0]) / (count - 1)
            values = [values[0] + i * step for i in range(count)]
        if len(values) != count or count < 1:
            raise self.error(record.line, f"{what}: {count} values announced, "
                                          f"{len(values)} given")
        return values, record.line


def _expand(token: str, line: int) -> list[Value]:
    if token[0] in "'\"":
        return [Value(token[1:-1], True, line)]
    repeat, star, value = token.partition("*")
    if star and repeat.isdigit():
        return [Value(value, False, line)] * int(repeat)
    return [Value(token, False, line)]
