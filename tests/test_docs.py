"""Every ```python block of README.md, docs/GUIDE.md and the package
description runs as written.

The blocks of one document run in document order, each in a process of its
own with a fresh `__main__` (as a reader would paste it into a new session), all
in one temporary folder per document, so a block may load what an earlier one
saved: the guide's rebuild recipes load the
checkpoint of its training recipe in another process. A file that a document
shows in a ```python file=PATH block is what a reader saves next to the blocks:
it must be the checkout's PATH, and it lies in the folder before the first
block runs (the guide's cluster recipe imports its task module, and so do the
cluster's workers). CUDA is hidden, so the
blocks run on the CPU everywhere. The processes are forked from one interpreter per
document that has imported the module (and with it the packages it imports),
which every block imports first, so the packages' import time is paid once. Where a CJK font is installed, no block may
log Matplotlib's font complaints (`findfont: ...`, missing glyphs): the guide's
figure recipes promise legible figures and a quiet log.
"""

import json
import os
import re
import tomllib
from pathlib import Path

import pytest

from toolbox import CJK_FONTS, PYTHON_FENCE, ROOT, python_blocks, reported, run_child

DESCRIPTION = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["readme"]
DOCUMENTS = ["README.md", "docs/GUIDE.md", DESCRIPTION]
FONT_NOISE = re.compile(r"findfont:|Glyph \d+ .*missing from font")
SHOWN_FILE = re.compile(r"^```python file=(\S+)\n(.*?)^```$", re.DOTALL | re.MULTILINE)


def shown_files(document):
    """(path in the checkout, text) of each file that a document shows."""
    return SHOWN_FILE.findall((ROOT / document).read_text(encoding="utf-8"))


CASES = [(doc, i) for doc in DOCUMENTS for i in range(len(python_blocks(doc)))]


# One interpreter per document imports the module, then forks a process for each block in turn, which runs the
# block in a fresh __main__ with its output in files and exits as `python -c` would; the exit codes on the last line.
BLOCK_RUNNER = """
    import json, os, sys, time, types
    import duZER  # noqa: F401

    blocks, deadline_s = json.loads(sys.argv[1]), float(sys.argv[2])
    codes = []
    for block in blocks:
        sys.stdout.flush()
        sys.stderr.flush()
        child = os.fork()
        if child == 0:
            for fd, path in ((1, block["stdout"]), (2, block["stderr"])):
                os.dup2(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), fd)
            main = types.ModuleType("__main__")
            sys.modules["__main__"], sys.argv = main, ["-c"]
            exec(compile(block["code"], "<string>", "exec"), vars(main))
            raise SystemExit(0)
        deadline = time.monotonic() + deadline_s
        while (done := os.waitpid(child, os.WNOHANG))[0] == 0:
            if time.monotonic() > deadline:
                os.kill(child, 9)
            time.sleep(0.05)
        codes.append(os.waitstatus_to_exitcode(done[1]))
    print(json.dumps(codes))
"""


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """The blocks of each document run, on first use: (exit code, stdout, stderr) by (document, index)."""
    made = {}

    def run_document(document):
        folder = tmp_path_factory.mktemp(Path(document).stem)
        for path, text in shown_files(document):
            (folder / Path(path).name).write_text(text, encoding="utf-8")
        outputs = tmp_path_factory.mktemp("outputs")
        blocks = [{"code": code, "stdout": str(outputs / f"{i}.out"), "stderr": str(outputs / f"{i}.err")}
                  for i, code in enumerate(python_blocks(document))]
        # No backend is chosen for them: a block that draws must select one itself.
        done = run_child(BLOCK_RUNNER, [json.dumps(blocks), 600], env={"CUDA_VISIBLE_DEVICES": ""},
                         drop={"MPLBACKEND"}, cwd=folder, timeout=600 * len(blocks))
        assert done.returncode == 0, f"the runner failed:\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"
        codes = reported(done)
        return [(code, Path(block["stdout"]).read_text(), Path(block["stderr"]).read_text())
                for code, block in zip(codes, blocks)]

    def result(document, index):
        if document not in made:
            made[document] = run_document(document)
        return made[document][index]

    return result


def test_each_document_has_code():
    for doc in DOCUMENTS:
        assert python_blocks(doc), f"no python block found in {doc}"


def test_shown_files_are_the_checkouts():
    shown = [(doc, path, text) for doc in DOCUMENTS for path, text in shown_files(doc)]
    assert shown, "no document shows a file"
    for doc, path, text in shown:
        assert text == (ROOT / path).read_text(encoding="utf-8"), f"{doc} shows another {path} than the checkout's"


@pytest.mark.parametrize(("document", "index"), CASES, ids=[f"{d}#{i}" for d, i in CASES])
def test_code_block_runs(document, index, runs):
    code = python_blocks(document)[index]
    returncode, stdout, stderr = runs(document, index)
    assert returncode == 0, (
        f"{document} block {index} failed:\n{code}\n--- stdout\n{stdout[-3000:]}\n--- stderr\n{stderr[-3000:]}")
    if any(os.path.exists(font) for font in CJK_FONTS):
        noise = [line for line in stderr.splitlines() if FONT_NOISE.search(line)]
        assert not noise, (f"{document} block {index} logged {len(noise)} font complaints, "
                           f"first: {noise[0]}")


def test_package_description_reads_off_the_repository():
    """The wheel's description is shown on a package page: no links relative to
    the checkout, no make targets (there is no Makefile beside a wheel)."""
    text = (ROOT / DESCRIPTION).read_text(encoding="utf-8")
    assert DESCRIPTION != "README.md"
    links = re.findall(r"\]\(([^)\s]+)", text) + re.findall(r"^\[[^\]]+\]:\s*(\S+)", text, re.MULTILINE)
    relative = [link for link in links if not re.match(r"https?://", link)]
    assert not relative, f"links a package page cannot follow: {relative}"
    code = PYTHON_FENCE.findall(text) + re.findall(r"`([^`\n]+)`", text) + re.findall(r"^    (.+)$", text, re.MULTILINE)
    made = [line for line in code if re.search(r"\bmake\s+\w", line)]
    assert not made, f"make commands in the package description: {made}"
