"""What the tests share: the small valid call, sample makers, the stand-ins that
stop or spy on a call, arguments that fail on purpose, common constants, and
the child interpreters that checks needing a process of their own run in.

Nothing here imports the module at load time, so the distribution tests can
use the constants without a build on the path.
"""

import atexit
import copy
import ctypes
import gc
import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import textwrap
from pathlib import Path
from types import SimpleNamespace

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parent.parent
TESTS = Path(__file__).resolve().parent

PARAMS = ["dataX", "dataY", "divideR", "cLayer", "poolingLayer", "fcLayer", "options", "setting"]
OPTION_KEYS = ["MaxEpochs", "MiniBatchSize", "InitialLearnRate", "ValidationFrequency",
               "LearnRateDropPeriod", "LearnRateDropFactor", "solverName", "LearnRateSchedule"]
SETTING_KEYS = ["seed", "minmax", "deviceSel", "figflag"]
# The packages and names the module binds, in binding order.
PACKAGE_NAMES = ["np", "torch", "nn", "optim", "DataLoader", "TensorDataset", "train_test_split", "accuracy_score",
                 "recall_score", "precision_score", "confusion_matrix", "plt", "sns"]
HISTORY_KEYS = ["train_losses", "train_accuracies", "val_losses", "val_accuracies"]

CPU_LINE = "当前设备为cpu"

# The font files the guide's figure recipe and notebook set-up cell look for
# (`make test` installs the first where it can).
CJK_FONTS = ["/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
             "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"]
PYTHON_FENCE = re.compile(r"^```python\n(.*?)^```$", re.DOTALL | re.MULTILINE)


def python_blocks(document):
    """The ```python blocks of a document of the checkout (a path below ROOT), in order."""
    return PYTHON_FENCE.findall((ROOT / document).read_text(encoding="utf-8"))


def count_error(given):
    return f"FunClassCNNs() takes exactly 8 positional arguments ({given} given)"


def unpack_error(found, expected=3, value=None):
    """The ValueError of unpacking `found` items into `expected` names; from 3.14 the interpreter also gives the
    count when `value` is an exact list, tuple or dict."""
    if found > expected:
        if sys.version_info >= (3, 14) and type(value) in (list, tuple, dict):
            return ValueError, f"too many values to unpack (expected {expected}, got {found})"
        return ValueError, f"too many values to unpack (expected {expected})"
    return ValueError, f"need more than {found} value{'' if found == 1 else 's'} to unpack"


# --- samples and the small valid call ------------------------------------------------------------------------------


def samples(n=60, shape=(1, 8, 8), labels=3, seed=0):
    """`n` random samples of `shape` and their labels: 0..labels-1 (or the given labels) in turn."""
    rng = np.random.default_rng(seed)
    pool = np.arange(labels) if isinstance(labels, int) else np.asarray(labels)
    return rng.random((n, *shape)), pool[np.arange(n) % len(pool)]


def separable_samples(labels=(0, 1, 2), n=90, seed=7):
    """Labels drawn at random from `labels`; the samples' brightness tells the classes apart."""
    rng = np.random.default_rng(seed)
    dataY = rng.choice(np.asarray(labels, dtype=np.int64), n)
    dataX = rng.random((n, 1, 8, 8))
    dataX[:, 0] += dataY[:, None, None] * 0.5
    return dataX, dataY


DEFAULT_TABLES = {
    "divideR": [0.6, 0.2, 0.2],
    "cLayer": [[3, 3, 2, 1, 1]],
    "poolingLayer": [["maxPooling2dLayer", 2, 2, 2, 0]],
    "fcLayer": [4],
}
DEFAULT_OPTIONS = {"MaxEpochs": 1, "MiniBatchSize": 16}
DEFAULT_SETTING = {"deviceSel": "cpu"}


def small_call(dataX=None, dataY=None, **overrides):
    """The eight arguments of a tiny valid call on the CPU, as a list.

    A keyword named after a parameter replaces that argument (`options` and
    `setting` included); one named after an option or a setting sets that key
    on top of the defaults. Without samples, 60 of 1 x 8 x 8; without labels,
    three classes in turn.
    """
    if dataX is None:
        dataX, labels = samples()
    else:
        labels = np.arange(len(dataX)) % 3
    dataY = labels if dataY is None else dataY
    options = {**DEFAULT_OPTIONS, **{k: overrides.pop(k) for k in OPTION_KEYS if k in overrides}}
    setting = {**DEFAULT_SETTING, **{k: overrides.pop(k) for k in SETTING_KEYS if k in overrides}}
    unknown = set(overrides) - set(PARAMS)
    if unknown:
        raise TypeError(f"small_call() got unknown overrides {sorted(unknown)}")
    values = {"dataX": dataX, "dataY": dataY, **DEFAULT_TABLES, "options": options, "setting": setting, **overrides}
    return [_copy(values[name]) if name in DEFAULT_TABLES else values[name] for name in PARAMS]


def call_maker(**defaults):
    """A small_call with other defaults; overrides still win."""

    def make(*data, **overrides):
        given = dict(zip(["dataX", "dataY"], data))
        if "dataX" in given and "dataY" not in given:
            given["dataY"] = None  # labels for these samples, not the default samples' labels
        return small_call(**{**defaults, **given, **overrides})

    return make


# Half the samples for training, batches of 8, a fixed seed: the call the data,
# network, training and evaluation tests stop, spy on and break.
staged_call = call_maker(divideR=[0.5, 0.25, 0.25], cLayer=[[3, 3, 4, 1, 1]], fcLayer=[8], MiniBatchSize=8,
                         seed=4)


def _copy(table):
    """A fresh copy of a plain table (list of lists), so that no two calls share one; anything else as given."""
    if type(table) is not list:
        return table
    return [list(row) if type(row) is list else row for row in table]


# --- exceptions and stand-ins ----------------------------------------------------------------------------------------


class Stop(Exception):
    """Raised by stand-ins to end a call at a known point."""


class Boom(Exception):
    """Raised by the hostile hooks; must reach the caller unchanged."""


def stop(*args, **kwargs):
    """A callable stand-in that ends the call, carrying what it was given."""
    raise Stop(*args)


class Tripwire:
    """Any use of it (attribute, call) raises Stop naming what was used."""

    def __init__(self, label):
        self.label = label

    def __getattr__(self, name):
        raise Stop(f"{self.label}.{name}")

    def __call__(self, *args, **kwargs):
        raise Stop(self.label)


class Recorder:
    """Stands in for a callable (a module-level factory or function): keeps every
    call and result; with no callable to forward to it ends the call instead."""

    def __init__(self, factory=None):
        self.factory = factory
        self.calls = []
        self.results = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.factory is None:
            raise Stop(*args)
        self.results.append(self.factory(*args, **kwargs))
        return self.results[-1]

    @property
    def first_args(self):
        """The first positional argument of each call (for the splitter: the sample tensor)."""
        return [args[0] for args, _ in self.calls]

    def clear(self):
        self.calls.clear()
        self.results.clear()


def stop_at(method, items=()):
    """A dict of `items` whose `method` ends the call with the dict and what it was given."""

    def hook(self, *args):
        raise Stop(self, *args)

    return type(f"StopAt_{method.strip('_')}", (dict,), {method: hook})(items)


class Standin:
    """Stands in for a package object: what is given by keyword replaces that
    attribute, everything else is the package's own."""

    def __init__(self, target, **replaced):
        object.__setattr__(self, "_target", target)
        self.__dict__.update(replaced)

    def __getattr__(self, name):
        return getattr(self._target, name)


class PickyDict(dict):
    """A dict whose `get` raises Boom for one key."""

    def __init__(self, data, bad_key):
        super().__init__(data)
        self.bad_key = bad_key

    def get(self, key, *default):
        if key == self.bad_key:
            raise Boom(key)
        return super().get(key, *default)


def loader_yielding(item):
    """A DataLoader stand-in class: every loader it makes yields `item`, once."""

    class Loader:
        def __init__(self, *args, **kwargs):
            pass

        def __iter__(self):
            return iter([item])

    return Loader


def torch_with_max(result):
    """The module's `torch`, except that `torch.max(...)` returns `result`."""
    import torch

    return Standin(torch, max=lambda *args: result)


# --- the module against the plain procedure -------------------------------------------------------------------------

# Two epochs with a validation pass after each, seeded: the call both are compared on.
differential_call = call_maker(**dict(zip(["dataX", "dataY"], samples(120))), divideR=[0.7, 0.15, 0.15], cLayer=[[3, 3, 4, 1, 1]], fcLayer=[16],
                               MaxEpochs=2, ValidationFrequency=1, seed=5, figflag="off")


def run_captured(function, args, capsys):
    """Calls `function` on a fresh copy of `args`; returns what it printed and its result."""
    capsys.readouterr()
    result = function(*copy.deepcopy(args))
    return capsys.readouterr().out, result


def assert_same_run(native, plain):
    """Two `run_captured` outcomes printed the same text and returned the same values and weights."""
    import torch

    native_out, (n_acc, n_rec, n_prec, n_model, n_info) = native
    plain_out, (p_acc, p_rec, p_prec, p_model, p_info) = plain
    assert native_out == plain_out
    assert (n_acc, n_rec, n_prec) == (p_acc, p_rec, p_prec)
    assert [type(v) for v in (n_acc, n_rec, n_prec)] == [type(v) for v in (p_acc, p_rec, p_prec)]
    assert list(n_info) == list(p_info)
    for key in n_info:
        assert n_info[key] == p_info[key], key
        assert [type(v) for v in n_info[key]] == [type(v) for v in p_info[key]], key
    n_state, p_state = n_model.state_dict(), p_model.state_dict()
    assert list(n_state) == list(p_state)
    for key in n_state:
        assert torch.equal(n_state[key], p_state[key]), key
    assert n_model.training == p_model.training


# --- helpers for the checks ------------------------------------------------------------------------------------------


def failure_and_lines(args, error, capsys):
    """Calls with `args`, which must raise exactly `error`; returns its text and the printed lines."""
    import duZER

    with pytest.raises(error) as excinfo:
        duZER.FunClassCNNs(*args)
    assert type(excinfo.value) is error
    return str(excinfo.value), capsys.readouterr().out.splitlines()


def message_of(operation):
    """The interpreter's own message for the failing operation."""
    try:
        operation()
    except Exception as error:  # noqa: BLE001 - its text is the result
        return str(error)
    raise AssertionError("the operation did not fail")


def own_types():
    """The module's function and call-scope types, found through a network method."""
    import duZER

    model = duZER.FunClassCNNs(*small_call(MaxEpochs=0))[3]
    return {type(vars(type(model))["__init__"]): "function", type(call_scope(model)): "call_scope"}


def own_objects(types):
    """Number of live objects of each of the module's own kinds (`types` from own_types)."""
    gc.collect()
    counts = {"function": 0, "call_scope": 0, "CNN": 0}
    for obj in gc.get_objects():
        kind = type(obj)  # not isinstance: that would ask proxies for __class__
        if kind in types:
            counts[types[kind]] += 1
        elif issubclass(kind, type) and obj.__module__ == "duZER" and obj.__name__ == "CNN":
            counts["CNN"] += 1
    return counts


def call_scope(model):
    """The scope a model's class was made in, found through its `__init__`."""
    method = vars(type(model))["__init__"]
    (scope,) = [obj for obj in gc.get_referents(method) if type(obj).__name__ == "call_scope"]
    return scope


def sanitized():
    """Whether this process runs with the address sanitizer's runtime (the sanitized test run)."""
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


# --- child interpreters ----------------------------------------------------------------------------------------------


def child_env(env=None, drop=()):
    """This process's environment without the names in `drop`, with `env` on top."""
    return {**{key: value for key, value in os.environ.items() if key not in drop}, **(env or {})}


def start_child(code, args=(), *, options=(), env=None, drop=(), cwd=None, stdin=None, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE):
    """A fresh interpreter running `code` (source text, dedented, or the Path of a script) with `args`,
    interpreter `options` and the environment of child_env; left running, its output as text."""
    source = [str(code)] if isinstance(code, Path) else ["-c", textwrap.dedent(code)]
    return subprocess.Popen([sys.executable, *options, *source, *map(str, args)], env=child_env(env, drop),
                            cwd=cwd, stdin=stdin, stdout=stdout, stderr=stderr, text=True)


def run_children(runs, *, timeout=600, **how):
    """Children started at once, one per (code, args) of `runs`, run side by side to their end; a
    CompletedProcess each (return code, stdout, stderr). None outlives the call, even on a timeout."""
    children = [start_child(code, args, **how) for code, args in runs]
    try:
        outputs = [child.communicate(timeout=timeout) for child in children]
    finally:
        for child in children:
            child.kill()
            child.wait()
    return [subprocess.CompletedProcess(child.args, child.returncode, *output)
            for child, output in zip(children, outputs)]


def run_child(code, args=(), *, timeout=600, **how):
    """One child run to its end, as run_children runs it."""
    (done,) = run_children([(code, args)], timeout=timeout, **how)
    return done


# One interpreter per preload that imports what every child would import first, then forks the children of each
# request (a JSON line): each runs its code in a fresh __main__ with its own argv, working folder and output files,
# and exits as `python -c` would. The exit codes come back on one line.
FORK_SERVER = """
    import json, os, sys, time, types
    exec(compile(sys.argv[1], "<preload>", "exec"), {})
    for request in sys.stdin:
        request = json.loads(request)
        children, codes = [], {}
        for run in request["runs"]:
            sys.stdout.flush()
            sys.stderr.flush()
            child = os.fork()
            if child == 0:
                os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
                for fd, path in ((1, run["stdout"]), (2, run["stderr"])):
                    os.dup2(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), fd)
                main = types.ModuleType("__main__")
                sys.modules["__main__"], sys.argv = main, ["-c", *run["args"]]
                exec(compile(run["code"], "<string>", "exec"), vars(main))
                raise SystemExit(0)
            children.append(child)
            if request["one_after_another"] or len(children) == len(request["runs"]):
                deadline = time.monotonic() + request["timeout"]
                while len(codes) < len(children):
                    for pid in children:
                        if pid not in codes and (done := os.waitpid(pid, os.WNOHANG))[0]:
                            codes[pid] = os.waitstatus_to_exitcode(done[1])
                    if time.monotonic() > deadline:
                        for pid in set(children) - set(codes):
                            os.kill(pid, 9)
                    time.sleep(0.02)
        print(json.dumps([codes[pid] for pid in children]), flush=True)
"""
_fork_servers = {}


def run_forked(runs, *, preload, one_after_another=False, timeout=600, env=None, drop=(), cwd=None):
    """Like run_children, but each child is forked from an interpreter that has already run `preload` (imports
    every child makes first; one such interpreter per preload, environment and working folder, kept for this
    process, which starts in that folder as the child would), so the packages' import time is paid once. The
    children run side by side, or in turn with `one_after_another`."""
    key = (preload, json.dumps(env, sort_keys=True), tuple(sorted(drop)), str(cwd))
    server = _fork_servers.get(key)
    if server is None or server.poll() is not None:
        server = _fork_servers[key] = start_child(FORK_SERVER, [textwrap.dedent(preload)], env=env, drop=drop,
                                                  cwd=cwd, stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as outputs:
        files = [(Path(outputs) / f"{i}.out", Path(outputs) / f"{i}.err") for i in range(len(runs))]
        request = {"runs": [{"code": textwrap.dedent(str(code)), "args": list(map(str, args)), "stdout": str(out),
                             "stderr": str(err)} for (code, args), (out, err) in zip(runs, files)],
                   "one_after_another": one_after_another, "timeout": timeout}
        server.stdin.write(json.dumps(request) + "\n")
        server.stdin.flush()
        answer = server.stdout.readline()
        assert answer, f"the fork server for {preload!r} ended (exit {server.wait()}); its preload, run alone, shows why"
        return [subprocess.CompletedProcess(["-c", *map(str, args)], code, out.read_text(), err.read_text())
                for code, (_, args), (out, err) in zip(json.loads(answer), runs, files)]


def stop_fork_servers():
    """Ends the interpreters run_forked forks from."""
    while _fork_servers:
        server = _fork_servers.popitem()[1]
        server.kill()
        server.wait()


atexit.register(stop_fork_servers)


def reported(done):
    """The JSON a child printed on its last output line."""
    return json.loads(done.stdout.strip().splitlines()[-1])


# --- the C helper ----------------------------------------------------------------------------------------------------


def c_helper(directory):
    """tests/c_helper.c, compiled into `directory` (skips without a C compiler) and loaded with ctypes: each
    function that calls into Python holds the interpreter lock, except call_back_from_new_thread. The compiler is
    $CC, cc or gcc, else the C++ compiler that builds the module ($CXX, whose driver compiles C as well)."""
    names = [os.environ.get("CC"), "cc", "gcc", os.environ.get("CXX")]
    compiler = next((found for name in names if name and (found := shutil.which(name))), None)
    if compiler is None:
        pytest.skip("no C compiler")
    library = Path(directory) / "c_helper.so"
    if not library.exists():
        subprocess.run([compiler, "-x", "c", "-shared", "-fPIC", "-O1", f"-I{sysconfig.get_paths()['include']}",
                        str(TESTS / "c_helper.c"), "-o", str(library)], check=True)
    with_lock, without_lock = ctypes.PyDLL(str(library)), ctypes.CDLL(str(library))
    for name, arguments in [("call_with_stack_left", [ctypes.c_size_t]),
                            ("call_on_fiber", [ctypes.c_size_t, ctypes.c_size_t])]:
        function = getattr(with_lock, name)
        function.argtypes, function.restype = [ctypes.py_object, *arguments], ctypes.py_object
    with_lock.clear_object.argtypes, with_lock.clear_object.restype = [ctypes.py_object], ctypes.c_int
    without_lock.call_back_from_new_thread.argtypes = [ctypes.py_object, ctypes.c_int]
    return SimpleNamespace(call_with_stack_left=with_lock.call_with_stack_left, call_on_fiber=with_lock.call_on_fiber,
                           clear_object=with_lock.clear_object,
                           call_back_from_new_thread=without_lock.call_back_from_new_thread)
