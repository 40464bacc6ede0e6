// Global min-max scaling of the samples.
#pragma once

#include "interp/scope.h"

namespace duzer {

/// `(dataX - min) / (max - min)` over the whole array of the call scope's
/// `dataX` when the setting "minmax" is true (the samples to rebind); empty
/// when it is false.
interp::Object scale_samples(const interp::Scope &vars, py::handle setting);

}  // namespace duzer
