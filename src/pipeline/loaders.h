// Tensors on the device, the three-way split, the data sets and the loaders.
#pragma once

#include "interp/scope.h"
#include "records/prepared_data.h"

namespace duzer {

/// `torch.tensor(dataX, dtype=torch.float32).to(device)`: the samples to
/// rebind, from the call scope's `dataX` and `device`.
interp::Object samples_to_device(const interp::Scope &vars);

/// Converts the labels, splits samples (the call scope's `dataX`) and labels
/// (random state 42) into training, validation and test sets by the ratios
/// `divideR` and builds the three loaders with the option "MiniBatchSize".
PreparedData prepare_data(const interp::Scope &vars, py::handle dataY, py::handle divideR,
                          py::handle options);

}  // namespace duzer
