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
blocks run on the CPU everywhere. The processes are forked from one interpreter
per document, started in its folder, that has imported the module (and with it
the packages it imports), which every block imports first, so the packages'
import time is paid once a document. Where a CJK font is installed, no block may
log Matplotlib's font complaints (`findfont: ...`, missing glyphs): the guide's
figure recipes promise legible figures and a quiet log.
"""

import os
import re
import tomllib
from pathlib import Path

import pytest

from toolbox import CJK_FONTS, PYTHON_FENCE, ROOT, python_blocks, run_forked

DESCRIPTION = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["readme"]
DOCUMENTS = ["README.md", "docs/GUIDE.md", DESCRIPTION]
FONT_NOISE = re.compile(r"findfont:|Glyph \d+ .*missing from font")
SHOWN_FILE = re.compile(r"^```python file=(\S+)\n(.*?)^```$", re.DOTALL | re.MULTILINE)


def shown_files(document):
    """(path in the checkout, text) of each file that a document shows."""
    return SHOWN_FILE.findall((ROOT / document).read_text(encoding="utf-8"))


CASES = [(doc, i) for doc in DOCUMENTS for i in range(len(python_blocks(doc)))]


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """The blocks of each document run, on first use: how each ended, by (document, index)."""
    made = {}

    def run_document(document):
        folder = tmp_path_factory.mktemp(Path(document).stem)
        for path, text in shown_files(document):
            (folder / Path(path).name).write_text(text, encoding="utf-8")
        blocks = python_blocks(document)
        # No backend is chosen for them: a block that draws must select one itself.
        return run_forked([(code, ()) for code in blocks], preload="import duZER", one_after_another=True,
                          env={"CUDA_VISIBLE_DEVICES": ""}, drop={"MPLBACKEND"}, cwd=folder)

    def result(document, index):
        # A document whose blocks begin another's, with no file of its own (the package description repeats the
        # README's example), reads the other's run: its blocks would run there in the same state.
        blocks = python_blocks(document)
        document = next((other for other in DOCUMENTS if other != document and not shown_files(document)
                         and python_blocks(other)[:len(blocks)] == blocks), document)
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
    done = runs(document, index)
    assert done.returncode == 0, (
        f"{document} block {index} failed:\n{code}\n--- stdout\n{done.stdout[-3000:]}"
        f"\n--- stderr\n{done.stderr[-3000:]}")
    if any(os.path.exists(font) for font in CJK_FONTS):
        noise = [line for line in done.stderr.splitlines() if FONT_NOISE.search(line)]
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
