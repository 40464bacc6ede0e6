"""The kinds of call the stack and memory benchmarks make: one that succeeds and one per way a call fails
(argument binding, each stage's typical error, an error raised inside each no-gradient block), each on the
module and on the plain procedure in tests/reference.py alike.

    kinds()               {name: (run, expected exception type or None)}
    run(implementation)   makes one call of that kind; raises what the call raises
"""

from __future__ import annotations

import contextlib
import importlib.util
import os
import sys
import warnings
from pathlib import Path

import numpy as np
import torch

ROOT = Path(__file__).resolve().parent.parent
REFERENCE_PATH = ROOT / "tests" / "reference.py"

SETTING = {"seed": 3, "minmax": True, "deviceSel": "cpu", "figflag": "off"}
OPTIONS = {"MaxEpochs": 1, "MiniBatchSize": 16}


class Boom(Exception):
    """Raised inside a call on purpose."""


def arguments() -> list:
    """A tiny valid call: 40 samples of 1 x 4 x 4, three classes, one epoch."""
    rng = np.random.default_rng(3)
    return [rng.random((40, 1, 4, 4)), np.arange(40) % 3, [0.6, 0.2, 0.2], [[3, 3, 2, 1, 1]],
            [["maxPooling2dLayer", 2, 2, 2, 0]], [4], dict(OPTIONS), dict(SETTING)]


class TorchFailingIn:
    """The implementation's `torch`, except that `max` raises Boom inside the n-th no-gradient block of a
    call (1: the first validation pass, 2: the test pass)."""

    def __init__(self, block):
        self.block, self.blocks = block, 0

    def __getattr__(self, name):
        return getattr(torch, name)

    def no_grad(self):
        self.blocks += 1
        return torch.no_grad()

    def max(self, *args):
        if self.blocks == self.block and not torch.is_grad_enabled():
            raise Boom(f"inside no-gradient block {self.blocks}")
        return torch.max(*args)


def with_torch_failing_in(block):
    def call(impl, a):
        saved, impl.torch = impl.torch, TorchFailingIn(block)
        try:
            impl.FunClassCNNs(*a)
        finally:
            impl.torch = saved

    return call


# name -> (call given the implementation's module and a fresh argument list, the exception it raises)
KINDS = {
    "success": (lambda impl, a: impl.FunClassCNNs(*a), None),
    "too few arguments": (lambda impl, a: impl.FunClassCNNs(*a[:7]), TypeError),
    "unexpected keyword": (lambda impl, a: impl.FunClassCNNs(*a, extra=1), TypeError),
    "divideR too short": (lambda impl, a: impl.FunClassCNNs(a[0], a[1], a[2][:2], *a[3:]), ValueError),
    "zero validation and test ratio": (lambda impl, a: impl.FunClassCNNs(a[0], a[1], [0.5, 0, 0], *a[3:]),
                                       ZeroDivisionError),
    "option of the wrong type": (lambda impl, a: impl.FunClassCNNs(*a[:6], {**a[6], "MaxEpochs": 1.0}, a[7]),
                                 TypeError),
    "batch size 0": (lambda impl, a: impl.FunClassCNNs(*a[:6], {**a[6], "MiniBatchSize": 0}, a[7]), ValueError),
    "pooling table too short": (lambda impl, a: impl.FunClassCNNs(*a[:3], a[3] * 2, *a[4:]), IndexError),
    "error in the validation pass": (with_torch_failing_in(1), Boom),
    "error in the test pass": (with_torch_failing_in(2), Boom),
}


def load(implementation: str):
    """duZER (from the path) or the plain procedure, imported as `reference`."""
    if implementation == "duZER":
        import duZER

        return duZER
    spec = importlib.util.spec_from_file_location("reference", REFERENCE_PATH)
    reference = importlib.util.module_from_spec(spec)
    sys.modules["reference"] = reference
    spec.loader.exec_module(reference)
    return reference


def quiet() -> None:
    """One torch thread, metric warnings off: every call of both implementations alike."""
    torch.set_num_threads(1)
    with contextlib.suppress(RuntimeError):
        torch.set_num_interop_threads(1)
    warnings.simplefilter("ignore")


def run_with(impl, a: list):
    """impl.FunClassCNNs(*a), its printed lines sent to a null sink."""
    with open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink):
        return impl.FunClassCNNs(*a)


def run(impl, kind: str) -> None:
    """One call of `kind`, its printed lines sent to a null sink; raises if it ends otherwise than expected."""
    call, expected = KINDS[kind]
    with open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink):
        try:
            call(impl, arguments())
        except Exception as error:  # noqa: BLE001 - compared with the expected type below
            if type(error) is not expected:
                raise
        else:
            if expected is not None:
                raise AssertionError(f"{kind}: expected {expected.__name__}")
