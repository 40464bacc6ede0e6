"""Callers that real programs make: a call in a daemon thread while the
interpreter exits, arguments whose last owner drops them during the call, and
the attributes the interpreter gives a plain function. Each case is run
against the plain procedure in reference.py under the same conditions.
"""

import textwrap

import pytest

from toolbox import TESTS, run_children

PRELUDE = """
    import sys, threading, time, functools, atexit
    sys.path.insert(0, {tests!r})
    import numpy as np
    if sys.argv[1] == "duZER":
        import duZER as impl
    else:
        import reference as impl

    def arguments(setting=None, epochs=0):
        rng = np.random.default_rng(0)
        return (rng.random((30, 1, 4, 4)), np.arange(30) % 3, [0.6, 0.2, 0.2], [[3, 3, 2, 1, 1]],
                [["maxPooling2dLayer", 2, 2, 2, 0]], [], {{"MaxEpochs": epochs, "MiniBatchSize": 8}},
                setting if setting is not None else {{"deviceSel": "cpu"}})
"""


def side_by_side(body, *env_pairs, tail=""):
    """The case run by the module and by the plain procedure, side by side in two child processes;
    (returncode, stdout, stderr) of each."""
    code = textwrap.dedent(PRELUDE.format(tests=str(TESTS))) + textwrap.dedent(body) + textwrap.dedent(tail)
    env = {"PYTHONUNBUFFERED": "1", **dict(env_pairs)}
    children = run_children([(code, [impl]) for impl in ("duZER", "reference")], env=env, timeout=600)
    return [(child.returncode, child.stdout, child.stderr) for child in children]


# --- a daemon thread stopped inside a Python callback while the interpreter exits ---------------------------------
# The callback waits in short sleeps, so the thread asks for the interpreter lock again during finalisation and is
# ended there; only the module's frames and the interpreter's are on its stack.

DAEMON_CASES = {
    "setting.get while scaling": """
        ready = threading.Event()
        class SlowSetting(dict):
            def get(self, key, default=None):
                if key == "minmax":
                    ready.set()
                    while True:
                        time.sleep(0.0005)
                return dict.get(self, key, default)
        args = arguments(SlowSetting(deviceSel="cpu"))
    """,
    "stdout.write of an epoch line": """
        ready = threading.Event()
        class SlowOut:
            def write(self, text):
                if text.startswith("Epoch ["):
                    ready.set()
                    while True:
                        time.sleep(0.0005)
                return len(text)
            def flush(self):
                pass
        sys.stdout = SlowOut()
        args = arguments(epochs=3)
    """,
    # The suspended generator is the last reference the module's frames hold: it must not be finalised without
    # the interpreter ("generator already executing" on stderr) but left as plain Python leaves it.
    "loader generator inside the no-gradient block": """
        import torch
        ready = threading.Event()
        RealLoader = impl.DataLoader
        class SlowLoader:
            def __init__(self, *args, **kwargs):
                self.inner = RealLoader(*args, **kwargs)
            def __iter__(self):
                if not torch.is_grad_enabled():
                    ready.set()
                    while True:
                        time.sleep(0.0005)
                yield from self.inner
        impl.DataLoader = SlowLoader
        args = list(arguments(epochs=2))
        args[6] = dict(args[6], ValidationFrequency=1)
    """,
}
DAEMON_TAIL = """
    threading.Thread(target=impl.FunClassCNNs, args=args, daemon=True).start()
    ready.wait()
"""


@pytest.mark.parametrize("case", list(DAEMON_CASES))
def test_daemon_thread_ended_at_exit_leaves_cleanly(case):
    native, plain = side_by_side(DAEMON_CASES[case], tail=DAEMON_TAIL)
    assert plain[0] == 0, plain
    assert native[0] == 0, native[2][-3000:]
    assert native[2] == plain[2]


# --- arguments dropped by their last owner during the call --------------------------------------------------------

DROPPED_CASES = {
    "partial.__setstate__ from setting.get": """
        class Dropping(dict):
            def get(self, key, default=None):
                if key == "minmax":
                    p.__setstate__((print, (), {}, None))
                return dict.get(self, key, default)
        p = functools.partial(impl.FunClassCNNs, *arguments(Dropping(deviceSel="cpu", seed=3)))
        result = p()
        print("result", len(result), sorted(result[4]))
    """,
    "atexit call that unregisters itself": """
        class Dropping(dict):
            def get(self, key, default=None):
                if key == "minmax":
                    atexit.unregister(impl.FunClassCNNs)
                return dict.get(self, key, default)
        atexit.register(impl.FunClassCNNs, *arguments(Dropping(deviceSel="cpu", seed=3)))
    """,
    "forward whose self is dropped by a layer": """
        import torch
        model = impl.FunClassCNNs(*arguments({"deviceSel": "cpu", "seed": 3}))[3]
        class Dropper(torch.nn.Module):
            def forward(self, x):
                p.__setstate__((print, (), {}, None))
                return x
        model.conv_layers.append(Dropper())
        p = functools.partial(type(model).forward, model, torch.zeros(2, 1, 4, 4))
        del model
        print("scores", tuple(p().shape))
    """,
}


@pytest.mark.parametrize("case", list(DROPPED_CASES))
def test_arguments_dropped_mid_call_stay_alive(case):
    native, plain = side_by_side(DROPPED_CASES[case], ("PYTHONMALLOC", "debug"))
    assert plain[0] == 0, plain
    assert native[0] == 0, native[2][-3000:]
    assert native[1] == plain[1]
