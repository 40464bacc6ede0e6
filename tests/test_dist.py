"""The distributions as a user gets them: the running minor's wheel in dist/
installed into a fresh venv with only the pinned runtime dependencies and
called from another folder, the installed type stub checked with mypy, and
what every wheel holds. (The other minors' wheels are built from the sdist and
installed and run by `make test312` ... `make test315`.)

Slow (a fresh venv), so opt-in: DUZER_DIST names the folder that `make wheel`
filled (`make wheel-test` sets it). pip's cache keeps reruns quick.
"""

import os
import re
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

from toolbox import ROOT, TESTS

CONSTRAINTS = ROOT / "constraints.txt"
TYPING = TESTS / "typing"
DIST = Path(os.environ["DUZER_DIST"]) if os.environ.get("DUZER_DIST") else None
WHEELS = sorted(DIST.glob("duzer-*.whl")) if DIST else []
RUNNING = f"{sys.version_info.major}{sys.version_info.minor}"

pytestmark = [
    pytest.mark.dist,
    pytest.mark.skipif(DIST is None, reason="set DUZER_DIST to the folder of built distributions (make wheel-test)"),
]


def run(*command, cwd=None, env=None, timeout=1200):
    proc = subprocess.run([str(part) for part in command], capture_output=True, text=True, cwd=cwd, env=env,
                          timeout=timeout)
    return proc.returncode, proc.stdout + proc.stderr


def check(*command, **kwargs):
    code, output = run(*command, **kwargs)
    assert code == 0, f"{' '.join(map(str, command))} exited {code}:\n{output[-4000:]}"
    return output


def wheel_minor(wheel):
    return re.search(r"-cp(\d+)-", wheel.name)[1]


@pytest.fixture(scope="session")
def installed(tmp_path_factory):
    """Python of a fresh venv holding the running minor's wheel and its pinned dependencies."""
    (wheel,) = [w for w in WHEELS if wheel_minor(w) == RUNNING] or pytest.skip(f"no cp{RUNNING} wheel in {DIST}")
    venv = tmp_path_factory.mktemp(f"venv{RUNNING}")
    check(sys.executable, "-m", "venv", venv)
    python = venv / "bin" / "python"
    check(python, "-m", "pip", "install", "-q", "-c", CONSTRAINTS, wheel)
    return python


def test_wheel_installs_and_runs_from_another_folder(installed, tmp_path):
    out = check(installed, ROOT / "tools" / "smoke.py", cwd=tmp_path)
    assert f"smoke ok: Python 3.{RUNNING[1:]}." in out
    assert f"{installed.parent.parent}/lib/python3.{RUNNING[1:]}/site-packages/duZER.cpython-{RUNNING}-" in out
    # Nothing but the pinned packages: the resolver found all it needed.
    check(installed, "-m", "pip", "check")


def test_installed_stub_catches_the_mistakes_and_accepts_what_works(installed, tmp_path):
    python = installed
    check(python, "-m", "pip", "install", "-q", "-c", CONSTRAINTS, "mypy")
    mypy = [python, "-m", "mypy", "--cache-dir", tmp_path / "cache", "--no-color-output"]
    check(*mypy, TYPING / "good.py", cwd=tmp_path)
    code, out = run(*mypy, TYPING / "mistakes.py", cwd=tmp_path)
    flagged = sorted((int(line), kind) for line, kind in re.findall(r"mistakes\.py:(\d+): error: .*\[([\w-]+)\]", out))
    marked = [(number, line.split("# error: ")[1].strip())
              for number, line in enumerate((TYPING / "mistakes.py").read_text().splitlines(), 1) if "# error: " in line]
    assert code == 1 and flagged == marked and len(marked) == 4, out
    # What the stub accepts also runs.
    assert "good: " in check(python, TYPING / "good.py", cwd=tmp_path)


@pytest.mark.parametrize("wheel", WHEELS, ids=[w.name for w in WHEELS])
def test_wheel_holds_module_stub_and_licence(wheel):
    names = zipfile.ZipFile(wheel).namelist()
    for pattern in ["duZER.pyi", "duZER-stubs/__init__.pyi", r"duzer-[^/]+\.dist-info/licenses/LICENSE",
                    rf"duZER\.cpython-{wheel_minor(wheel)}-[^/]+\.so"]:
        assert any(re.fullmatch(pattern, name) for name in names), (pattern, names)
