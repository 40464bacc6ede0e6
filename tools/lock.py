"""Regenerate the pinned part of constraints.txt, one resolution per CPython minor.

Usage: python tools/lock.py [--upgrade] [constraints.txt]   (what `make lock` runs)

Each supported minor is resolved on its own with `uv pip compile`, for x86-64
Linux and from wheels only (a minor for which a pinned release has no wheel gets
a release that has one), starting from the pins the lock holds for that minor,
so that only what the inputs require moves. A package resolved to one version
on every minor gets one plain pin; otherwise each version is pinned for its
minors with an environment marker. The lines from the END marker on are kept.
"""

from __future__ import annotations

import re
import subprocess
import sys
import tempfile
from pathlib import Path

from packaging.requirements import Requirement
from packaging.utils import canonicalize_name

MINORS = ["3.11", "3.12", "3.13", "3.14", "3.15"]
PLATFORM = "x86_64-manylinux_2_28"
INPUT = "requirements/test.in"
END = "# ---- end of the generated lock"
HEADER = f"""\
# Pinned by `make lock` (tools/lock.py) from requirements/*.in: every package a
# venv of the project installs on CPython {MINORS[0]} to {MINORS[-1]}, resolved for each
# minor from wheels; a package whose version differs between minors carries a
# marker on each of its pins.
"""


def pins_for(text: str, minor: str) -> list[str]:
    """The exact pins of `text` whose markers hold on `minor`."""
    out = []
    for raw in text.splitlines():
        line = raw.split(" #", 1)[0].strip()
        if not line or line.startswith(("#", "-")):
            continue
        req = Requirement(line)
        if req.marker is None or req.marker.evaluate({"python_version": minor,
                                                      "python_full_version": minor + ".0"}):
            out.append(f"{req.name}{req.specifier}")
    return out


def resolve(minor: str, preferred: list[str], upgrade: bool) -> dict[str, tuple[str, str]]:
    """{normal name: (name, version)} of one minor's resolution."""
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "lock.txt"
        out.write_text("".join(line + "\n" for line in preferred))
        cmd = ["uv", "pip", "compile", "--quiet", "--no-header", "--no-annotate",
               "--python-version", minor, "--python-platform", PLATFORM,
               "--only-binary", ":all:", "--output-file", str(out), INPUT]
        if upgrade:
            cmd.append("--upgrade")
        subprocess.run(cmd, check=True)
        found = {}
        for line in out.read_text().splitlines():
            m = re.fullmatch(r"([A-Za-z0-9._-]+)==(\S+)", line.strip())
            if m:
                found[canonicalize_name(m[1])] = (m[1], m[2])
        return found


def marker(minors: list[str]) -> str:
    """A python_version marker that holds on exactly `minors` (a run of MINORS)."""
    first, last = MINORS.index(minors[0]), MINORS.index(minors[-1])
    if minors != MINORS[first:last + 1]:
        return " or ".join(f'python_version == "{m}"' for m in minors)
    parts = []
    if first > 0:
        parts.append(f'python_version >= "{minors[0]}"')
    if last < len(MINORS) - 1:
        parts.append(f'python_version < "{MINORS[last + 1]}"')
    return " and ".join(parts)


def merge(resolutions: dict[str, dict[str, tuple[str, str]]]) -> list[str]:
    lines = []
    for key in sorted({k for r in resolutions.values() for k in r}):
        by_version: dict[str, list[str]] = {}
        name = None
        for minor in MINORS:
            if key in resolutions[minor]:
                name, version = resolutions[minor][key]
                by_version.setdefault(version, []).append(minor)
        if len(by_version) == 1:
            lines.append(f"{name}=={next(iter(by_version))}")
        else:
            for version, minors in by_version.items():
                lines.append(f"{name}=={version} ; {marker(minors)}")
    return lines


def main(argv: list[str]) -> int:
    args = [a for a in argv[1:] if a != "--upgrade"]
    path = Path(args[0] if args else "constraints.txt")
    text = path.read_text()
    head, sep, tail = text.partition(END)
    resolutions = {m: resolve(m, pins_for(text, m), "--upgrade" in argv) for m in MINORS}
    tail = sep + tail if sep else f"{END} (make lock keeps what follows) ----\n"
    path.write_text(HEADER + "\n".join(merge(resolutions)) + "\n" + tail)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
