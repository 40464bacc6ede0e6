// What training set-up hands on: the network and its training objects, and
// the per-epoch history that the passes append to and the call returns.
#pragma once

#include "interp/object.h"

namespace duzer {

/// The three layer tables of the call, handed to the network's __init__.
struct LayerTables {
    py::handle cLayer, poolingLayer, fcLayer;
};

/// The per-epoch history.
struct History {
    interp::Object train_losses, train_accuracies, val_losses, val_accuracies;
};

/// The model and what trains it; `num_epochs` and `val_freq` as the options
/// gave them.
struct Training {
    interp::Object model, criterion, optimizer, num_epochs, val_freq, lr_scheduler;
};

}  // namespace duzer
