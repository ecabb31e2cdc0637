"""Prints, one per line, the Python packages a development environment needs,
read from pyproject.toml: the build backend, the package's dependencies, the
`test` extra (with the extras it names expanded) and the `wheel` tool group.
"""

import re
import sys
import tomllib


def expand(extra: str, extras: dict[str, list[str]], name: str, seen: set[str]) -> list[str]:
    # `velm[plot,dask]` inside an extra stands for those extras' packages.
    out = []
    self_reference = re.compile(rf"{re.escape(name)}\[([^\]]+)\]")
    for requirement in extras[extra]:
        match = self_reference.fullmatch(requirement.replace(" ", ""))
        if not match:
            out.append(requirement)
            continue
        for inner in match.group(1).split(","):
            if inner not in seen:
                seen.add(inner)
                out += expand(inner, extras, name, seen)
    return out


def main(path: str = "pyproject.toml") -> None:
    with open(path, "rb") as fh:
        pyproject = tomllib.load(fh)
    project = pyproject["project"]
    requirements = (pyproject["build-system"]["requires"] + project.get("dependencies", [])
                    + expand("test", project["optional-dependencies"], project["name"], {"test"})
                    + pyproject.get("dependency-groups", {}).get("wheel", []))
    print("\n".join(dict.fromkeys(requirements)))


if __name__ == "__main__":
    main(*sys.argv[1:])
