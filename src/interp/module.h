// The module definition handed to the interpreter, with its create and exec
// steps over the process-wide state record (interp/state.h).
#pragma once

#include "interp/object.h"

namespace duzer::interp {

/// Fills the namespace of the module being executed. Runs once, as the last
/// part of the exec step.
using PopulateNamespace = void (*)(py::handle module);

/// The definition, prepared for multi-phase initialisation, of the module
/// `name` (static text), whose exec step ends with `populate`.
PyObject *module_definition(const char *name, PopulateNamespace populate) noexcept;

}  // namespace duzer::interp
