"""Threads ended inside a call, a call entered again at every level, and a call with little C stack left.

The interpreter ends a daemon thread that asks for the interpreter lock again
while it finalises, and a thread may end itself with pthread_exit; either way
the thread's stack is unwound without the interpreter lock. Python code leaves
its frames' objects as they are then: nothing is finalised, nothing is
dropped, and the process goes on or exits normally. So must the module,
wherever the thread is ended: in a value the call drops, in a collection one
of its own allocations starts, in a layer it calls, in an iteration it drives,
or while a method of the network it returned is bound.
Each case runs in child processes of their own, several side by side, once with
the module and once with the plain procedure in reference.py; they are forked
from an interpreter that has imported the one or the other.

A call entered again from inside itself, level after level, ends with
RecursionError at the interpreter's recursion limit, however high the limit
is set, as the plain procedure's does (from 3.14, or where the C stack runs low).
A call made with only so much C stack left, on a thread's own stack or on a
fiber's, raises RecursionError only where the plain procedure runs out.
"""

import json
import re
import sys
import textwrap

import pytest

from toolbox import TESTS, c_helper, reported, run_forked, sanitized

IMPLEMENTATIONS = ["duZER", "reference"]
# Children per case, run side by side: the module's two catch an ending that
# only some interleavings reach; the plain procedure's one shows how it ends.
RUNS = {"duZER": 2, "reference": 1}
RECURSION_LIMITS = [15000, 20000]
# How deep recursion ends: at the recursion limit, or from 3.14 also when the C stack runs low first (its text
# says how much was used; which comes first depends on the limit and on each level's native frames).
RECURSION_TEXT = ("RecursionError: maximum recursion depth exceeded",) + (
    ("RecursionError: Stack overflow (used ",) if sys.version_info >= (3, 14) else ())
TIMEOUT_S = 600

# What a native crash leaves on stderr, besides its signal.
CRASH = re.compile(r"Fatal Python error|terminate called|Segmentation fault|ERROR: AddressSanitizer|runtime error:")

PRELUDE = """
    import gc, os, sys, threading, time, types, _thread
    sys.path.insert(0, TESTS)
    if sys.argv[1] == "duZER":
        import duZER as impl
    else:
        import reference as impl
    from toolbox import Standin, samples, small_call

    def arguments(**overrides):
        return small_call(*samples(40, (1, 6, 6)), **overrides)
"""

# --- a daemon thread ended while the interpreter finalises ----------------------------------------------------------
# The daemon thread waits at a gate inside the call, after telling the main thread, which then returns. The gate
# opens while the interpreter finalises: it marks itself finalising before it drops the modules, and dropping the
# one that holds the opener opens the gate, so the daemon thread is ended the moment it asks for the interpreter
# lock again. The opener then sleeps, without the lock, while the ended thread's stack is unwound.
AT_EXIT_PRELUDE = """
    gate = _thread.allocate_lock()
    gate.acquire()
    inside = threading.Event()

    def wait_at_gate():
        inside.set()
        gate.acquire()

    class Opener:
        def __del__(self, sleep=time.sleep):
            gate.release()
            sleep(0.5)

    holder = types.ModuleType("gate_holder")
    holder.opener = Opener()
    sys.modules[holder.__name__] = holder
    del holder

    def finalised(what, write=os.write):
        # A value the ended thread's frames hold, finalised all the same.
        write(1, f"finalised: {what}\\n".encode())

    def call_in_daemon_thread(args):
        def call():
            try:
                impl.FunClassCNNs(*args)
            finally:
                print("the call ended", flush=True)
                inside.set()

        threading.Thread(target=call, daemon=True).start()
        inside.wait()
        print("the main thread returns", flush=True)
"""

AT_EXIT_CASES = {
    # Python drops the value right after testing it, the module when the scaling is done: either way its
    # finaliser runs inside the call.
    "finaliser of the minmax value": """
        class Minmax:
            def __bool__(self):
                return True

            def __del__(self):
                wait_at_gate()

        class Setting(dict):
            def get(self, key, *default):
                if key == "minmax":
                    return Minmax()
                return dict.get(self, key, *default)

        call_in_daemon_thread(arguments(setting=Setting(deviceSel="cpu")))
    """,
    # A collection every other allocation; the first one after the network class's namespace is prepared is
    # started by an allocation of the call itself, while it fills the class body.
    "collection while the network class is defined": """
        defining = None  # the thread whose class body is being filled

        class Namespace(dict):
            def __del__(self):
                finalised("the network class's namespace")

        class Marking(type(impl.nn.Module)):
            @classmethod
            def __prepare__(mcs, name, bases, **kwargs):
                global defining
                namespace = Namespace()
                defining = threading.current_thread()  # allocates nothing: the next collection is the call's
                return namespace

        def collected(phase, info):
            if defining is threading.current_thread():
                gc.callbacks.remove(collected)
                wait_at_gate()

        # made by calling the metaclass, which prepares no namespace
        impl.nn = Standin(impl.nn, Module=Marking("Module", (impl.nn.Module,), {}))
        args = arguments(MaxEpochs=0)
        gc.callbacks.append(collected)
        gc.set_threshold(1)
        call_in_daemon_thread(args)
    """,
    # The predicted classes of the first batch are iterated by the list they extend. The object torch.max gives
    # for them is held by the call alone.
    "iteration of the predictions a list is extended with": """
        import torch

        class Predictions:
            def __init__(self, array):
                self.array = array

            def __iter__(self):
                if not inside.is_set():
                    wait_at_gate()
                return iter(self.array)

        class PredictedClasses:
            def __init__(self, tensor):
                self.tensor = tensor

            def cpu(self):
                return self

            def numpy(self):
                return Predictions(self.tensor.numpy())

            def __del__(self, inside=inside):
                if inside.is_set():
                    finalised("the predicted classes")

        def largest(*args):
            values, indices = torch.max(*args)
            return values, PredictedClasses(indices)

        impl.torch = Standin(torch, max=largest)
        call_in_daemon_thread(arguments(MaxEpochs=0))
    """,
    # The initial validation's loader generator runs inside the no-gradient block when the thread is ended: held
    # by the call alone, it must be left running as it stands, not closed without the interpreter ("generator
    # already executing").
    "loader generator inside the no-gradient block": """
        import torch

        RealLoader = impl.DataLoader

        class GatedLoader:
            def __init__(self, *args, **kwargs):
                self.inner = RealLoader(*args, **kwargs)

            def __iter__(self):
                if not torch.is_grad_enabled():
                    wait_at_gate()
                yield from self.inner

        impl.DataLoader = GatedLoader
        call_in_daemon_thread(arguments(MaxEpochs=0))
    """,
}

# --- a thread that ends itself --------------------------------------------------------------------------------------
# The worker's first forward pass through a ReLU ends the thread with pthread_exit (ctypes lets the interpreter
# lock go first); once the thread is gone, the main thread makes a full call of its own and exits.
SELF_ENDED_CASE = """
    import ctypes
    import torch

    end_thread = ctypes.CDLL(None).pthread_exit
    relu_forward = torch.nn.ReLU.forward

    def forward(self, x):
        if threading.current_thread() is worker:
            print("the worker ends itself", flush=True)
            end_thread(None)
        return relu_forward(self, x)

    torch.nn.ReLU.forward = forward
    worker = threading.Thread(target=impl.FunClassCNNs, args=arguments(), daemon=True)
    worker.start()
    task = f"/proc/self/task/{worker.native_id}"
    while os.path.exists(task):
        time.sleep(0.01)
    torch.nn.ReLU.forward = relu_forward
    accuracy, recall, precision, model, info = impl.FunClassCNNs(*arguments(seed=3))
    print("the main thread's call returned", sorted(info), flush=True)
"""

# --- a thread ended while a method of the network is bound ----------------------------------------------------------
# Binding `model.forward` allocates the bound method, and with a collection due at every other allocation the
# collection that allocation starts runs the callback below, on the binding thread.
BINDING_PRELUDE = """
    import ctypes

    model = impl.FunClassCNNs(*arguments(MaxEpochs=0))[3]
    binder = None  # the thread in the loop below; every collection it starts is started by binding

    def bind_in_a_loop():
        global binder
        held = []
        binder = threading.current_thread()
        while True:
            held.append(model.forward)
            if len(held) > 50:
                held.clear()
"""

BINDING_CASES = {
    # The callback lets the lock go, so the daemon thread is ended when it asks for it again while the opener
    # sleeps in the finalising interpreter.
    "at exit": ((AT_EXIT_PRELUDE, BINDING_PRELUDE), """
        def collected(phase, info):
            if threading.current_thread() is binder:
                time.sleep(0)

        gc.callbacks.append(collected)
        gc.set_threshold(1)
        threading.Thread(target=bind_in_a_loop, daemon=True).start()
        while binder is None:
            time.sleep(0.01)
        time.sleep(0.2)
        print("the main thread returns", flush=True)
    """, "the main thread returns"),
    # The callback ends the thread; the main thread then makes a call of its own.
    "by itself": ((BINDING_PRELUDE,), """
        end_thread = ctypes.CDLL(None).pthread_exit

        def collected(phase, info):
            if threading.current_thread() is binder:
                end_thread(None)

        gc.callbacks.append(collected)
        gc.set_threshold(1)
        thread = threading.Thread(target=bind_in_a_loop, daemon=True)
        thread.start()
        task = f"/proc/self/task/{thread.native_id}"
        while os.path.exists(task):
            time.sleep(0.01)
        gc.set_threshold(700)
        gc.callbacks.remove(collected)
        model = impl.FunClassCNNs(*arguments(MaxEpochs=0))[3]
        print("the main thread's call returned", type(model).__name__, flush=True)
    """, "the main thread's call returned CNN"),
}

# --- the call entered again at every level --------------------------------------------------------------------------
REENTRANT_CASE = """
    class Reentrant(dict):
        def __contains__(self, key):
            impl.FunClassCNNs(*args)
            return dict.__contains__(self, key)

    args = arguments(setting=Reentrant(deviceSel="cpu"))
    for limit in sys.argv[2:]:
        sys.setrecursionlimit(int(limit))
        try:
            impl.FunClassCNNs(*args)
        except RecursionError as error:
            print("RecursionError:", error, flush=True)
        else:
            print("no RecursionError", flush=True)
"""


# --- a call made with little C stack left ---------------------------------------------------------------------------
# On the thread's own stack (the main thread's, a small thread's) and on a fiber's (makecontext), each call in a
# process forked from the child: where the plain procedure runs out of stack, the process dies of it.
STACK_CASES = [("main", 0, left) for left in (256, 64, 32, 8)] + [("thread", 128, left) for left in (34, 32, 8)] + [
    ("fiber", size, left) for size in (64, 8192) for left in (48, 32, 8)]
LEFT_STACK_CASE = """
    import contextlib, io, json, warnings
    import torch
    from toolbox import c_helper

    torch.set_num_threads(1)  # no thread pool to fork
    warnings.simplefilter("ignore")
    helper = c_helper(sys.argv[2])
    args = arguments()

    def call():
        with contextlib.redirect_stdout(io.StringIO()):
            impl.FunClassCNNs(*args)

    call()  # what the first call of a process initialises, for every forked one

    def attempt(where, size, left):
        if where == "fiber":
            return helper.call_on_fiber(call, size, left)
        if where == "main":
            return helper.call_with_stack_left(call, left)
        failed = []

        def run():
            try:
                helper.call_with_stack_left(call, left)
            except BaseException as error:
                failed.append(error)

        threading.stack_size(size)
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
        if failed:
            raise failed[0]

    outcomes = {}
    for where, size_kib, left_kib in json.loads(sys.argv[3]):
        child = os.fork()
        if child == 0:
            try:
                attempt(where, size_kib * 1024, left_kib * 1024)
            except RecursionError:
                os._exit(3)
            except BaseException:
                os._exit(4)
            os._exit(0)
        status = os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])
        outcome = {0: "completed", 3: "RecursionError", 4: "raised"}.get(status, "crashed")
        outcomes[f"{where} {size_kib} KiB, {left_kib} KiB left"] = outcome
    print(json.dumps(outcomes), flush=True)
"""


def child_code(*parts):
    return f"TESTS = {str(TESTS)!r}\n" + "".join(textwrap.dedent(part) for part in parts)


def run(code, argument_lists):
    """One child per argument list, run side by side, forked from an interpreter that has imported the
    implementation the first argument names (and the toolbox)."""
    (implementation,) = {arguments[0] for arguments in argument_lists}
    preload = f"import sys; sys.path.insert(0, {str(TESTS)!r}); import {implementation}, toolbox"
    return run_forked([(code, arguments) for arguments in argument_lists], preload=preload, timeout=TIMEOUT_S)


def outcome(done):
    """A child's exit and the end of its output, for the failure message."""
    return f"exit {done.returncode}\n--- stdout\n{done.stdout[-2000:]}\n--- stderr\n{done.stderr[-4000:]}"


def assert_every_run(children, ends_well):
    """Every child exited 0, left no trace of a crash on stderr, and its output lines pass `ends_well`; the
    failure message shows every run."""
    good = [done.returncode == 0 and not CRASH.search(done.stderr) and ends_well(done.stdout.splitlines())
            for done in children]
    assert all(good), "\n\n".join(f"run {i + 1}: {outcome(done)}" for i, done in enumerate(children))


@pytest.mark.parametrize("implementation", IMPLEMENTATIONS)
@pytest.mark.parametrize("case", list(AT_EXIT_CASES))
def test_daemon_thread_ended_at_exit_leaves_the_call_as_it_stands(case, implementation):
    def ended_inside_the_call(lines):
        # the main thread returned, the call never did, and nothing it holds was finalised
        return ("the main thread returns" in lines and "the call ended" not in lines
                and not any(line.startswith("finalised:") for line in lines))

    code = child_code(PRELUDE, AT_EXIT_PRELUDE, AT_EXIT_CASES[case])
    children = run(code, [[implementation]] * RUNS[implementation])
    assert_every_run(children, ended_inside_the_call)
    assert not any("already executing" in done.stderr for done in children), children[0].stderr[-3000:]


@pytest.mark.parametrize("implementation", IMPLEMENTATIONS)
def test_thread_ending_itself_in_a_layer_leaves_the_process_working(implementation):
    def main_call_returned(lines):
        return "the worker ends itself" in lines and (
            "the main thread's call returned ['train_accuracies', 'train_losses', 'val_accuracies', 'val_losses']"
            in lines)

    code = child_code(PRELUDE, SELF_ENDED_CASE)
    assert_every_run(run(code, [[implementation]] * RUNS[implementation]), main_call_returned)


@pytest.mark.parametrize("implementation", IMPLEMENTATIONS)
@pytest.mark.parametrize("case", list(BINDING_CASES))
def test_thread_ended_while_binding_a_method_leaves_the_process_working(case, implementation):
    preludes, code, last_line = BINDING_CASES[case]
    assert_every_run(run(child_code(PRELUDE, *preludes, code), [[implementation]] * RUNS[implementation]),
                     lambda lines: lines[-1:] == [last_line])


@pytest.mark.parametrize("implementation", IMPLEMENTATIONS)
def test_reentered_call_ends_with_recursion_error_at_high_limits(implementation):
    def recursion_error_at_each_limit(lines):
        ends = lines[-len(RECURSION_LIMITS):]
        return len(ends) == len(RECURSION_LIMITS) and all(line.startswith(RECURSION_TEXT) for line in ends)

    code = child_code(PRELUDE, REENTRANT_CASE)
    assert_every_run(run(code, [[implementation, *RECURSION_LIMITS]]), recursion_error_at_each_limit)


@pytest.mark.skipif(sys.version_info >= (3, 14), reason="the interpreter checks the C stack itself")
@pytest.mark.skipif(sanitized(), reason="the sanitizers' frames make the module's own need three times larger")
def test_call_with_little_stack_left_is_refused_only_where_the_plain_procedure_runs_out(tmp_path):
    c_helper(tmp_path)  # compiled once, for both children
    cases = json.dumps(STACK_CASES)
    code = child_code(PRELUDE, LEFT_STACK_CASE)
    children = [done for name in IMPLEMENTATIONS for done in run(code, [[name, tmp_path, cases]])]
    assert_every_run(children, lambda lines: lines != [])
    module, plain = (reported(done) for done in children)
    refused = {case: plain[case] for case, outcome in module.items() if outcome == "RecursionError"}
    assert all(outcome in ("crashed", "raised", "RecursionError") for outcome in refused.values()), (module, plain)
