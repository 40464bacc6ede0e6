// The variables one call shares with its network's methods: the class `CNN`,
// the samples `dataX` and the `device`, read by the methods when they run, as
// the free variables of methods defined inside the function.
#pragma once

#include "interp/scope.h"

namespace duzer {

struct CallScope {
    enum Variable : Py_ssize_t { CNN, dataX, device, count };
};

/// A new scope for one call, every variable unbound.
interp::Object new_call_scope();

/// `x.to(device)`, the call scope's `device` read after the method lookup.
interp::Object to_device(py::handle x, const interp::Scope &vars);

}  // namespace duzer
