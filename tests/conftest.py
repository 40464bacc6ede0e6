import os
import sys

import pytest

# Figures go to an off-screen canvas unless a test asks for a real window.
os.environ.setdefault("MPLBACKEND", "Agg")

# Every interpreter of the session (the workers, the fork servers, each child) imports torch, SymPy, SciPy and the
# rest: their bytecode is written on the first import, into the venv's cache, and read from then on, whatever
# PYTHONDONTWRITEBYTECODE says. Else each one compiles the same 800 modules again, 4 s of its 7 s of imports. The
# venv's packages are installed without byte-compiling (see the Makefile), so nothing else writes it.
os.environ.pop("PYTHONDONTWRITEBYTECODE", None)
sys.dont_write_bytecode = False

# Workers run side by side (pytest-xdist): each one's torch, and the children it starts, get the worker's share
# of the cores, not all of them, whose threads would only wait for each other. Set before any test imports torch.
if "PYTEST_XDIST_WORKER_COUNT" in os.environ:
    os.environ.setdefault("OMP_NUM_THREADS",
                          str(max(1, (os.cpu_count() or 1) // int(os.environ["PYTEST_XDIST_WORKER_COUNT"]))))

# Files whose outcome can depend on the interpreter or on native memory:
# loading, the function and call-scope types, reference counts, threads,
# hostile callers, randomized arguments, and the comparisons with the plain
# procedure. The whole suite runs on 3.11; these run again on the other
# minors' wheels and against the sanitizer build (`-m native`), except tests
# that compile a module of their own.
NATIVE = {
    "test_loading.py", "test_entry.py", "test_seed_device.py", "test_network.py", "test_training.py",
    "test_refcounts.py", "test_threads.py", "test_hostile_callers.py", "test_fuzz.py", "test_memory.py",
    "test_differential.py", "test_trace.py", "test_ended_threads.py",
}


def pytest_collection_modifyitems(items):
    for item in items:
        if item.path.name in NATIVE and not item.get_closest_marker("builds"):
            item.add_marker(pytest.mark.native)


def pytest_unconfigure(config):
    # The toolbox's fork servers end with the session, before a worker process that may skip its exit handlers.
    toolbox = sys.modules.get("toolbox")
    if toolbox is not None:
        toolbox.stop_fork_servers()
