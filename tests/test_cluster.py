"""A sweep on a real Dask cluster, as the guide's "Many calls on a cluster"
runs it: the samples scattered once to both worker processes (one thread
each), then the task of examples/cluster_tasks.py per configuration. Every
configuration gives back what the same call gives in this process on its own
copy of the samples, bit for bit, and a failing one its exception.

The results are waited for through their futures only. torch runs on one
thread on both sides (the task sets it in the workers; the direct calls here
set it and put it back), so the arithmetic is the same.
"""

import copy
from contextlib import contextmanager

import pytest
import torch

import duZER
from toolbox import ROOT, small_call

distributed = pytest.importorskip("distributed")
# Untrained tiny networks predict few classes (the direct calls here; the workers' warnings go to their stderr).
pytestmark = pytest.mark.filterwarnings("ignore::sklearn.exceptions.UndefinedMetricWarning")

SWEEP = {  # name: keywords of small_call, all on its default samples
    "defaults": {"seed": 1, "MaxEpochs": 2, "ValidationFrequency": 1},
    "4 filters": {"seed": 2, "MaxEpochs": 2, "cLayer": [[3, 3, 4, 1, 1]]},
    "two hidden layers": {"seed": 3, "MaxEpochs": 1, "fcLayer": [8, 4], "MiniBatchSize": 8},
    "filters larger than the samples": {"seed": 4, "cLayer": [[9, 9, 2, 1, 0]]},
}


@pytest.fixture
def client(monkeypatch):
    """A client of a two-process LocalCluster, both closed at the end; the workers find
    the task module through the search path they are started with."""
    monkeypatch.syspath_prepend(str(ROOT / "examples"))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        yield client


@contextmanager
def torch_threads(count):
    saved = torch.get_num_threads()
    torch.set_num_threads(count)
    try:
        yield
    finally:
        torch.set_num_threads(saved)


def outcome(function, *args):
    try:
        return function(*args)
    except Exception as error:  # noqa: BLE001 - the exception is the outcome
        return error


def test_sweep_on_a_cluster_gives_what_direct_calls_give(client):
    import cluster_tasks

    calls = {name: small_call(figflag="off", **keywords) for name, keywords in SWEEP.items()}
    shared = client.scatter(calls["defaults"][:2], broadcast=True)   # the same samples for every call
    futures = {client.submit(cluster_tasks.train, *shared, *copy.deepcopy(args[2:]), pure=False): name
               for name, args in calls.items()}
    with torch_threads(1):  # while the workers start on theirs
        direct = {name: outcome(duZER.FunClassCNNs, *copy.deepcopy(args)) for name, args in calls.items()}
    remote = {futures[future]: outcome(future.result) for future in distributed.as_completed(futures)}

    failed = [name for name, result in direct.items() if isinstance(result, Exception)]
    assert failed == ["filters larger than the samples"]
    for name, local in direct.items():
        got = remote[name]
        if isinstance(local, Exception):
            assert type(got) is type(local), name
            assert str(got) == str(local), name
            continue
        assert not isinstance(got, Exception), f"{name}: {got!r}"
        accuracy, recall, precision, model, info = local
        assert (got["accuracy"], got["recall"], got["precision"]) == (accuracy, recall, precision), name
        assert got["history"] == info, name
        state = model.state_dict()
        assert list(got["state_dict"]) == list(state), name
        for key, tensor in state.items():
            assert torch.equal(got["state_dict"][key], tensor), f"{name}: {key}"
