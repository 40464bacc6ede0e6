"""One call of duZER.FunClassCNNs as a task for a Dask cluster's workers.

The workers import this module by name. Keep it next to the script or
notebook that submits the tasks, where the workers of a LocalCluster find it;
workers on other machines get it from `client.upload_file(cluster_tasks.__file__,
load=False)`.
"""

import torch

import duZER


def train(dataX, dataY, divideR, cLayer, poolingLayer, fcLayer, options, setting, *, torch_threads=1):
    """FunClassCNNs with figures off; the results as plain values that a worker can send back.

    The network itself cannot travel: its class is made inside the call and
    cannot be pickled. Its weights, moved to the CPU, can, and rebuild it on the
    other side. `torch_threads` is how many threads torch may use for this call
    in the worker process.
    """
    torch.set_num_threads(torch_threads)
    accuracy, recall, precision, model, info = duZER.FunClassCNNs(
        dataX, dataY, divideR, cLayer, poolingLayer, fcLayer, options, {**setting, "figflag": "off"})
    return {
        "accuracy": accuracy,
        "recall": recall,
        "precision": precision,
        "history": info,
        "state_dict": {name: tensor.cpu() for name, tensor in model.state_dict().items()},
    }
