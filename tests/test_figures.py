"""When the three result figures are drawn and shown, drawn off-screen (Agg), and
the figflag setting that asks for them. What they show is compared with the
plain procedure's figures in test_differential.py.

Under Agg `plt.show(block=True)` returns at once, so a call with figflag "on"
runs to the end and leaves its figures open in pyplot for inspection.
"""

import matplotlib.pyplot as plt
import pytest
from sklearn.metrics import confusion_matrix as sklearn_confusion_matrix

import duZER
from toolbox import Stop, Tripwire, separable_samples, small_call

pytestmark = [
    # Without the "SimHei" font installed the Chinese texts fall back to glyph boxes.
    pytest.mark.filterwarnings("ignore:Glyph .* missing:UserWarning"),
    # A barely trained network may never predict some class.
    pytest.mark.filterwarnings("ignore::sklearn.exceptions.UndefinedMetricWarning"),
]

FIGURE_SIZES = [(12, 4), (8, 6), (8, 6)]


class PyplotSpy:
    """Stands in for the module's `plt`: forwards to pyplot and records every show."""

    def __init__(self):
        self.shows = []  # (args, kwargs, figure numbers open at that moment)

    def __getattr__(self, name):
        return getattr(plt, name)

    def show(self, *args, **kwargs):
        self.shows.append((args, kwargs, plt.get_fignums()))
        return plt.show(*args, **kwargs)


class ConfusionRecorder:
    """Stands in for the module's `confusion_matrix`; keeps what it was given."""

    def __init__(self, spy):
        self.spy = spy
        self.calls = []  # (args, kwargs, shows so far, figure numbers open)

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs, len(self.spy.shows), plt.get_fignums()))
        return sklearn_confusion_matrix(*args, **kwargs)


@pytest.fixture(autouse=True)
def clean_pyplot():
    plt.close("all")
    plt.ioff()
    yield
    plt.close("all")
    plt.ioff()


@pytest.fixture
def spies(monkeypatch):
    spy = PyplotSpy()
    recorder = ConfusionRecorder(spy)
    monkeypatch.setattr(duZER, "plt", spy)
    monkeypatch.setattr(duZER, "confusion_matrix", recorder)
    return spy, recorder


def run():
    """One small training call with figures."""
    return duZER.FunClassCNNs(*small_call(
        *separable_samples((0, 1, 2)), cLayer=[[3, 3, 4, 1, 1]], fcLayer=[8], MaxEpochs=3,
        ValidationFrequency=1, InitialLearnRate=0.01, setting={"figflag": "on", "seed": 1}))


def figures():
    return [plt.figure(num) for num in plt.get_fignums()]


def test_three_figures_shown_one_after_another(spies):
    spy, recorder = spies
    result = run()

    assert len(result) == 5
    figs = figures()
    assert [tuple(f.get_size_inches()) for f in figs] == FIGURE_SIZES
    # Each figure is shown, blocking, right after it is complete and before the next exists.
    assert [(args, kwargs) for args, kwargs, _ in spy.shows] == [((), {"block": True})] * 3
    assert [len(open_nums) for _, _, open_nums in spy.shows] == [1, 2, 3]
    # The confusion matrix is computed once, after the second figure has been shown.
    (_, kwargs, shows_before, open_nums), = recorder.calls
    assert kwargs == {} and shows_before == 2 and len(open_nums) == 2
    # Drawing leaves pyplot's interactive mode on for the caller.
    assert plt.isinteractive()


@pytest.mark.parametrize("figflag, draws", [
    ("absent", False), ("off", False), ("ON", False), ("On", False), (True, False), (1, False), ("on ", False),
    ("on", True),
], ids=["absent", "off", "upper-case", "capitalised", "boolean", "one", "trailing-space", "on"])
def test_figures_only_for_exact_on(figflag, draws, monkeypatch):
    # Any use of pyplot, seaborn or the confusion matrix ends the call.
    for name in ("plt", "sns", "confusion_matrix"):
        monkeypatch.setattr(duZER, name, Tripwire(name))
    args = small_call(MaxEpochs=1, seed=1)
    if figflag != "absent":
        args[7]["figflag"] = figflag
    if draws:
        with pytest.raises(Stop, match="^plt"):
            duZER.FunClassCNNs(*args)
        return
    assert len(duZER.FunClassCNNs(*args)) == 5
    assert plt.get_fignums() == []
    assert not plt.isinteractive()
