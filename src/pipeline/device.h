// Choice of the compute device and the lines that announce it.
#pragma once

#include "interp/object.h"

namespace duzer {

/// Picks the current CUDA device or the CPU and prints the device line (and
/// the hint when a requested GPU is missing); returns the `device` to bind.
interp::Object choose_device(py::handle setting);

}  // namespace duzer
