#!/usr/bin/env python3
"""What one entry of the module needs of the C stack before it calls back into Python, for the reserve of
its stack check (src/interp/stack.cpp).

Runs in a build made with -DDUZER_MEASURE_STACK=ON (`make stack-need` makes the release and unity ones):
there each entry paints the stack below it, and before every operation that may run Python code, and when
it returns, finds the deepest byte written since; the process writes the most it found to standard error
at exit. Here one child process per kind of call, on each build given: every kind of bench/call_kinds.py
(success and each failure kind), the figures drawn (Agg), the call entered again from inside itself (which
also gives the interpreter's frames from an operation to the entry made inside it), and the network's
methods called from Python.

    .venv/bin/python bench/stack_need.py build/measure-release build/measure-unity
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
REPORT = re.compile(r"stack need: (\d+) bytes below an entry, (\d+) from an operation to an entry made "
                    r"inside it, first seen at (\S+)\+(0x[0-9a-f]+)")

CHILD = """
import sys
sys.path.insert(0, {bench!r})
import call_kinds

call_kinds.quiet()
impl = call_kinds.load("duZER")
kind = sys.argv[1]
if kind in call_kinds.KINDS:
    call_kinds.run(impl, kind)
elif kind == "figures":
    a = call_kinds.arguments()
    a[7]["figflag"] = "on"
    call_kinds.run_with(impl, a)
elif kind == "entered again":
    class Reentrant(dict):
        depth = 0

        def __contains__(self, key):
            if Reentrant.depth < 2:
                Reentrant.depth += 1
                call_kinds.run_with(impl, call_kinds.arguments())
            return dict.__contains__(self, key)

    a = call_kinds.arguments()
    a[7] = Reentrant(a[7])
    call_kinds.run_with(impl, a)
else:  # the network's methods, called from Python
    import torch

    a = call_kinds.arguments()
    a[6]["MaxEpochs"] = 0
    model = call_kinds.run_with(impl, a)[3]
    model(torch.zeros(2, 1, 4, 4))
    model.forward(torch.zeros(2, 1, 4, 4))
    model.get_conv_output_size()
"""
EXTRA_KINDS = ["figures", "entered again", "network methods"]


def measure(build: Path, kind: str) -> tuple[int, int, str]:
    env = {**os.environ, "PYTHONPATH": str(build), "MPLBACKEND": "Agg"}
    done = subprocess.run([sys.executable, "-c", CHILD.format(bench=str(ROOT / "bench")), kind], env=env,
                          capture_output=True, text=True)
    found = REPORT.search(done.stderr)
    if done.returncode != 0 or found is None:
        sys.exit(f"stack_need: {kind!r} in {build} failed:\n{done.stderr[-3000:]}")
    need, between, library, offset = found.groups()
    return int(need), int(between), where(library, offset)


def where(library: str, offset: str) -> str:
    """The function holding the deepest point, when addr2line is there to name it."""
    if shutil.which("addr2line") is None:
        return offset
    named = subprocess.run(["addr2line", "-f", "-C", "-e", library, offset], capture_output=True, text=True)
    return named.stdout.splitlines()[0] if named.returncode == 0 and named.stdout else offset


def main() -> None:
    builds = [Path(b) for b in sys.argv[1:]]
    if not builds:
        sys.exit(__doc__)
    sys.path.insert(0, str(ROOT / "bench"))
    import call_kinds

    kinds = [*call_kinds.KINDS, *EXTRA_KINDS]
    figures = {build: {kind: measure(build, kind) for kind in kinds} for build in builds}
    print("| kind of call | " + " | ".join(f"{b.name}: need, operation to entry (bytes)" for b in builds) + " |")
    print("|---|" + "---|" * len(builds))
    for kind in kinds:
        print(f"| {kind} | " + " | ".join(f"{figures[b][kind][0]:,}, {figures[b][kind][1]:,}" for b in builds) + " |")
    for build in builds:
        need = max(figures[build].values())
        between = max(value[1] for value in figures[build].values())
        print(f"{build.name}: at most {need[0]:,} bytes below an entry (first seen in {need[2]}), "
              f"{between:,} from an operation to an entry made inside it")


if __name__ == "__main__":
    main()
