"""The history the call returns: one entry per epoch and per validation pass,
the accuracies being what accuracy_score gave."""

import contextlib
import io

import pytest
from sklearn.metrics import accuracy_score

import duZER
from toolbox import HISTORY_KEYS, Recorder, staged_call

pytestmark = pytest.mark.filterwarnings("ignore::sklearn.exceptions.UndefinedMetricWarning")


@pytest.fixture
def scores(monkeypatch):
    """A recorder in place of accuracy_score."""
    recorder = Recorder(accuracy_score)
    monkeypatch.setattr(duZER, "accuracy_score", recorder)
    return recorder


@pytest.mark.parametrize("epochs, val_freq, validations", [(0, 1, 1), (3, 1, 4), (5, 2, 3), (2, 5, 1)])
def test_history_holds_one_entry_per_epoch_and_validation(epochs, val_freq, validations, scores):
    with contextlib.redirect_stdout(io.StringIO()) as out:
        *_, info = duZER.FunClassCNNs(*staged_call(MaxEpochs=epochs, ValidationFrequency=val_freq))
    assert type(info) is dict and list(info) == HISTORY_KEYS
    assert [len(info[key]) for key in HISTORY_KEYS] == [epochs, epochs, validations, validations]
    assert all(type(value) is float for key in ("train_losses", "val_losses") for value in info[key])
    # Accuracies are what accuracy_score gave: training and validation passes in the order they ran.
    given = scores.results[:-1]
    assert sorted(map(id, info["train_accuracies"] + info["val_accuracies"])) == sorted(map(id, given))
    assert info["val_accuracies"][0] is given[0]
    # One line per validation pass and per epoch.
    lines = out.getvalue().splitlines()
    assert sum("Val Loss: " in line for line in lines) == validations
    assert sum("Train Loss: " in line for line in lines) == epochs
