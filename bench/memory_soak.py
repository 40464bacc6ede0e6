#!/usr/bin/env python3
"""Memory over many calls of each kind: resident set size, memory traced by tracemalloc and the
interpreter's allocated blocks, for the module beside the plain procedure in tests/reference.py.

One fresh child process per implementation and kind of call (bench/call_kinds.py: success and each
failure kind), run one after another. Each imports both implementations (so the baselines are alike),
samples its resident set size, makes WARMUP calls of its kind so that torch's pools and the
interpreter's caches settle, collects, starts tracemalloc, and makes CALLS more, sampling after every
SAMPLE calls (each sample after gc.collect()): resident set size from /proc/self/statm, tracemalloc's
current traced memory, sys.getallocatedblocks(). Growth is the last sample minus the first (taken right
after tracing starts), also given for the second half of the calls alone (what still grows once caches
have filled); the resident figure's spread is the largest minus the smallest sample.

Prints a table and writes bench/out/memory_soak.json.

    PYTHONPATH=build/profile .venv/bin/python bench/memory_soak.py [--calls N] [--kinds NAME ...]
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "bench" / "out" / "memory_soak.json"
WARMUP = 20
SAMPLE = 50
IMPLEMENTATIONS = ["duZER", "reference"]

CHILD = """
import gc, json, os, sys, tracemalloc
sys.path.insert(0, {bench!r})
import call_kinds

call_kinds.quiet()
implementations = {{name: call_kinds.load(name) for name in ("duZER", "reference")}}
impl, kind, calls = implementations[sys.argv[1]], sys.argv[2], int(sys.argv[3])
page = os.sysconf("SC_PAGE_SIZE")

def sample():
    gc.collect()
    with open("/proc/self/statm") as statm:
        resident = int(statm.read().split()[1]) * page
    return {{"rss": resident, "traced": tracemalloc.get_traced_memory()[0], "blocks": sys.getallocatedblocks()}}

before = sample()["rss"]
for _ in range({warmup}):
    call_kinds.run(impl, kind)
tracemalloc.start()
samples = {{0: sample()}}
for call in range(1, calls + 1):
    call_kinds.run(impl, kind)
    if call % {every} == 0 or call == calls:
        samples[call] = sample()
samples["peak traced"] = tracemalloc.get_traced_memory()[1]
samples["rss before warm-up"] = before
print(json.dumps(samples))
"""


def soak(implementation: str, kind: str, calls: int) -> dict:
    code = CHILD.format(bench=str(ROOT / "bench"), warmup=WARMUP, every=SAMPLE)
    done = subprocess.run([sys.executable, "-c", code, implementation, kind, str(calls)], capture_output=True,
                          text=True, env={**os.environ, "MPLBACKEND": "Agg"})
    if done.returncode != 0:
        sys.exit(f"memory_soak: {implementation}, {kind!r} failed:\n{done.stderr[-3000:]}")
    samples = json.loads(done.stdout.strip().splitlines()[-1])
    peak, before = samples.pop("peak traced"), samples.pop("rss before warm-up")
    series = [samples[key] for key in sorted(samples, key=int)]
    first, middle, last = series[0], series[len(series) // 2], series[-1]
    resident = [s["rss"] for s in series]
    return {"rss start MiB": first["rss"] / 2**20, "rss warm-up growth MiB": (first["rss"] - before) / 2**20,
            "rss growth MiB": (last["rss"] - first["rss"]) / 2**20,
            "rss spread MiB": (max(resident) - min(resident)) / 2**20,
            "traced growth KiB": (last["traced"] - first["traced"]) / 1024,
            "traced growth in the second half KiB": (last["traced"] - middle["traced"]) / 1024,
            "traced peak KiB": peak / 1024,
            "blocks growth": last["blocks"] - first["blocks"], "samples": samples}


def main() -> None:
    sys.path.insert(0, str(ROOT / "bench"))
    import call_kinds

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=300)
    parser.add_argument("--kinds", nargs="*", default=list(call_kinds.KINDS), choices=list(call_kinds.KINDS))
    options = parser.parse_args()
    results = {}
    for kind in options.kinds:
        results[kind] = {name: soak(name, kind, options.calls) for name in IMPLEMENTATIONS}
        print(f"[memory_soak] {kind} done", file=sys.stderr, flush=True)
    print(f"{options.calls} calls of each kind after {WARMUP} untimed ones; duZER / plain")
    print("| kind of call | RSS growth over the warm-up (MiB) | RSS growth (MiB) | RSS spread (MiB) | traced memory growth (KiB) | "
          "of it in the second half (KiB) | traced peak (KiB) | allocated blocks growth |")
    print("|---|---|---|---|---|---|---|---|")
    for kind, by_name in results.items():
        m, p = by_name["duZER"], by_name["reference"]
        print(f"| {kind} | {m['rss warm-up growth MiB']:+.1f} / {p['rss warm-up growth MiB']:+.1f} "
              f"| {m['rss growth MiB']:+.1f} / {p['rss growth MiB']:+.1f} "
              f"| {m['rss spread MiB']:.1f} / {p['rss spread MiB']:.1f} "
              f"| {m['traced growth KiB']:+.1f} / {p['traced growth KiB']:+.1f} "
              f"| {m['traced growth in the second half KiB']:+.1f} / {p['traced growth in the second half KiB']:+.1f} "
              f"| {m['traced peak KiB']:.0f} / {p['traced peak KiB']:.0f} "
              f"| {m['blocks growth']:+d} / {p['blocks growth']:+d} |")
    OUT.parent.mkdir(parents=True, exist_ok=True)
    OUT.write_text(json.dumps({"calls": options.calls, "warmup": WARMUP, "results": results}, indent=1))


if __name__ == "__main__":
    main()
