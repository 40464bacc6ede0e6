"""Callers that real programs make: arguments whose last owner drops them
during the call (a partial's, an atexit entry's, a bound method's). Each case
is run against the plain procedure in reference.py under the same conditions.
A call in a daemon thread while the interpreter exits is in
test_ended_threads.py.
"""

import textwrap

from toolbox import TESTS, run_children

PRELUDE = """
    import sys, functools, atexit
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


def side_by_side(body, *env_pairs):
    """The cases run by the module and by the plain procedure, side by side in two child processes;
    (returncode, stdout, stderr) of each."""
    code = textwrap.dedent(PRELUDE.format(tests=str(TESTS))) + body
    env = {"PYTHONUNBUFFERED": "1", **dict(env_pairs)}
    children = run_children([(code, [impl]) for impl in ("duZER", "reference")], env=env, timeout=600)
    return [(child.returncode, child.stdout, child.stderr) for child in children]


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


def test_arguments_dropped_mid_call_stay_alive():
    # All cases one after another in one child per implementation (the atexit entry's call runs at its exit).
    native, plain = side_by_side("".join(textwrap.dedent(case) for case in DROPPED_CASES.values()),
                                 ("PYTHONMALLOC", "debug"))
    assert plain[0] == 0, plain
    assert native[0] == 0, native[2][-3000:]
    assert native[1] == plain[1]
