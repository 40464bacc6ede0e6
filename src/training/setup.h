// Everything training needs before the first batch: class count, model, loss,
// optimiser, run length, schedule, history lists, and the structure print.
#pragma once

#include "interp/scope.h"
#include "records/training.h"

namespace duzer {

/// Builds the network from the layer tables (its class taken from the call
/// scope, the class count from the labels `dataY`), the loss, the optimiser
/// and the schedule with the training options; starts the empty `history`;
/// then prints the structure.
Training set_up_training(const interp::Scope &vars, py::handle dataY, const LayerTables &layers,
                         py::handle options, History &history);

}  // namespace duzer
