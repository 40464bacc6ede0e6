// Traceback entries for native code, in the form of the interpreter's own:
// `File "<file>", line <line>, in <function>`.
#pragma once

#include "interp/object.h"

namespace duzer::interp {

/// Adds an entry to the traceback of the pending exception (outermost so
/// far). The exception itself, its type, message, cause and context, is left
/// as it is; if the entry cannot be made, the traceback stays as it was.
/// Called by `traced_step` (interp/guard.h), the one place that names steps.
void add_traceback_entry(const char *function, const char *file, int line);

/// Makes `source` the text that tracebacks show for the entries in `file`
/// (the standard `traceback` module and IPython both read it): an entry of
/// linecache's cache without a modification time, which linecache never
/// checks against a file and keeps until its cache is cleared.
void add_source(const char *file, const char *source);

}  // namespace duzer::interp
