"""The README's example in a real Jupyter kernel, as a notebook user runs it:
the guide's set-up cell first, then the example with figures on. Progress
lines stream into the cell, the three figures come as image outputs, no
output complains about fonts, the figures' font list draws the Chinese
labels, an interrupt ends a running call with KeyboardInterrupt and the next
seeded call gives the same result, and a failing call's traceback shows the
stage's source line. Every step waits for the kernel's messages; none is
timed (the timeouts only keep a hung kernel from hanging the suite). A call
that must still be running when the test acts (its first epoch line seen
while the cell runs, the interrupt) is held right after that line until the
test lets it go, so that however fast the machine trains, it is.
"""

import contextlib
import os
import queue
import re

import pytest

from toolbox import CJK_FONTS, child_env, python_blocks

jupyter_client = pytest.importorskip("jupyter_client")
pytest.importorskip("ipykernel")

SET_UP_MARK = "# duZER notebook set-up cell"
FONT_NOISE = re.compile(r"findfont:|Glyph \d+ .*missing from font")
METRICS = re.compile(r"测试集准确率: \S+, 召回率: \S+, 精确率: \S+")
HANG_GUARD = 900  # seconds; a guard against a hung kernel, not a limit on speed

# The labels the figures draw, and the font list check the kernel runs after them.
FONT_CHECK = """
import matplotlib.pyplot as plt
from matplotlib import font_manager
from matplotlib.ft2font import FT2Font

labels = "训练损失验证准确率曲线迭代次数测试集真实标签预测样本编号类别混淆矩阵"
drawing = []
for family in plt.rcParams["font.family"]:
    try:
        path = font_manager.findfont(font_manager.FontProperties(family=family), fallback_to_default=False)
    except ValueError:
        continue
    if all(FT2Font(path).get_char_index(ord(c)) for c in labels):
        drawing.append(family)
print("fonts drawing the labels:", drawing)
"""


# Standard output that, once the first epoch line is written, sends it and waits until the file RELEASE exists;
# an interrupt ends the wait with KeyboardInterrupt, inside the call's print. `held` installs and removes it.
HOLD = """
import os, sys, time

class HoldAfterFirstEpoch:
    def __init__(self, stream, release):
        self.stream, self.release, self.held = stream, release, False

    def write(self, text):
        written = self.stream.write(text)
        if not self.held and "Epoch [1/" in text:
            self.held = True
            self.stream.flush()
            while not os.path.exists(self.release):
                time.sleep(0.01)
        return written

    def __getattr__(self, name):
        return getattr(self.stream, name)

sys.stdout = HoldAfterFirstEpoch(sys.stdout, {release!r})
"""
LET_GO = "sys.stdout = sys.stdout.stream"


def guide_set_up_cell():
    blocks = [b for b in python_blocks("docs/GUIDE.md") if b.startswith(SET_UP_MARK)]
    assert len(blocks) == 1, f"the guide needs exactly one python block starting with {SET_UP_MARK!r}"
    return blocks[0]


def readme_example(figflag):
    example = python_blocks("README.md")[0]
    assert '"figflag": "off"' in example
    return example.replace('"figflag": "off"', f'"figflag": "{figflag}"')


class Kernel:
    """One kernel of this venv's interpreter, with the inline figure backend a notebook has."""

    def __init__(self):
        # No backend inherited from the suite: the kernel chooses the inline one, as in a notebook.
        env = child_env({"CUDA_VISIBLE_DEVICES": ""}, drop={"MPLBACKEND"})
        self.manager, self.client = jupyter_client.manager.start_new_kernel(
            kernel_name="python3", startup_timeout=HANG_GUARD, env=env)

    def close(self):
        self.client.stop_channels()
        self.manager.shutdown_kernel(now=True)

    def start(self, code):
        return self.client.execute(code)

    def outputs(self, msg_id, until=None):
        """The cell's output messages until the kernel is idle again; `until(msg)` is called on each
        as it arrives (to act in the middle of a cell)."""
        seen = []
        while True:
            try:
                msg = self.client.get_iopub_msg(timeout=HANG_GUARD)
            except queue.Empty:
                pytest.fail(f"the kernel sent nothing for {HANG_GUARD} s; outputs so far: {seen}")
            if msg["parent_header"].get("msg_id") != msg_id:
                continue
            kind, content = msg["msg_type"], msg["content"]
            if kind == "status" and content["execution_state"] == "idle":
                return seen
            if kind in ("stream", "display_data", "execute_result", "error"):
                seen.append((kind, content))
                if until is not None:
                    until(kind, content)

    def run(self, code, until=None):
        msg_id = self.start(code)
        outputs = self.outputs(msg_id, until)
        while True:  # replies to earlier requests (the start's kernel_info) come first
            reply = self.client.get_shell_msg(timeout=HANG_GUARD)
            if reply["parent_header"].get("msg_id") == msg_id:
                return reply["content"], outputs


def text_of(outputs, name=None):
    return "".join(c["text"] for kind, c in outputs if kind == "stream" and name in (None, c["name"]))


@pytest.fixture(scope="module")
def kernel():
    started = Kernel()
    yield started
    started.close()


@contextlib.contextmanager
def held(kernel, release):
    """The cells run inside hold each call after its first epoch line until `release` exists."""
    reply, outputs = kernel.run(HOLD.format(release=str(release)))
    assert reply["status"] == "ok", outputs
    try:
        yield
    finally:
        reply, outputs = kernel.run(LET_GO)
        assert reply["status"] == "ok", outputs


def test_readme_example_in_a_notebook(kernel, tmp_path):
    reply, outputs = kernel.run(guide_set_up_cell())
    assert reply["status"] == "ok", outputs
    set_up_text = text_of(outputs)

    # The progress lines arrive while the cell runs, as stream output, not all at once at its end: the first
    # epoch line comes while the call is held after writing it.
    release = tmp_path / "release"
    streamed = []

    def let_go_after_first_epoch(kind, content):
        if not release.exists() and kind == "stream" and "Epoch [1/5]" in content["text"]:
            streamed.append(content["text"])
            release.touch()

    with held(kernel, release):
        reply, outputs = kernel.run(readme_example("on"), until=let_go_after_first_epoch)
    assert reply["status"] == "ok", outputs
    assert streamed and "Epoch [2/5]" not in streamed[0], outputs
    progress = [c["text"] for kind, c in outputs if kind == "stream" and c["name"] == "stdout"
                and re.search(r"Epoch \[\d+/5\]", c["text"])]
    assert len(progress) >= 2, outputs
    first_metrics = METRICS.search(text_of(outputs, "stdout"))
    assert first_metrics, text_of(outputs)
    images = [c for kind, c in outputs if kind == "display_data" and "image/png" in c["data"]]
    assert len(images) == 3, [kind for kind, _ in outputs]
    everything = set_up_text + text_of(outputs)
    noise = [line for line in everything.splitlines() if FONT_NOISE.search(line)]
    assert not noise, f"{len(noise)} font complaints, first: {noise[0]}"

    if any(os.path.exists(font) for font in CJK_FONTS):
        reply, outputs = kernel.run(FONT_CHECK)
        assert reply["status"] == "ok", outputs
        drawing = re.search(r"fonts drawing the labels: (.*)", text_of(outputs))
        assert drawing and drawing[1] != "[]", text_of(outputs)

    # Interrupted while held after its first epoch line, a call ends the cell with KeyboardInterrupt ...
    interrupted = []

    def interrupt_after_first_epoch(kind, content):
        if not interrupted and kind == "stream" and "Epoch [1/5]" in content["text"]:
            interrupted.append(True)
            kernel.manager.interrupt_kernel()

    with held(kernel, tmp_path / "never"):
        reply, outputs = kernel.run(readme_example("off"), until=interrupt_after_first_epoch)
    assert interrupted, outputs
    assert reply["status"] == "error" and reply["ename"] == "KeyboardInterrupt", reply
    # ... and the kernel lives on: the same seeded call gives the same result.
    reply, outputs = kernel.run(readme_example("off"))
    assert reply["status"] == "ok", outputs
    assert METRICS.search(text_of(outputs, "stdout"))[0] == first_metrics[0]


def test_failing_call_shows_the_stage_line(kernel):
    code = readme_example("off").replace('[["maxPooling2dLayer", 2, 2, 2, 0]]', "[]")
    reply, outputs = kernel.run(code)
    assert reply["status"] == "error" and reply["ename"] == "IndexError", reply
    shown = re.sub(r"\x1b\[[0-9;]*m", "", "\n".join(reply["traceback"]))
    assert "<duZER: training set-up>" in shown, shown
    assert "training = set_up_training(dataY, cLayer, poolingLayer, fcLayer, options, history)" in shown, shown
