// Builtins that the calls use, each fetched once from the builtins' namespace
// by the exec step, in the order in which they are declared.
#pragma once

#include "interp/object.h"

namespace duzer::interp {

class Builtin : Linked {
  public:
    explicit Builtin(const char *name) noexcept;

    /// The builtin (kept for the process); NULL before the exec step.
    PyObject *ptr() const noexcept { return object_; }

  private:
    friend void fetch_builtins(PyObject *builtins_dict);

    const char *name_;
    Builtin *next_ = nullptr;
    PyObject *object_ = nullptr;
};

/// Fetches every declared builtin from `builtins_dict` (NameError for the
/// first one missing); each exec step fetches them afresh.
void fetch_builtins(PyObject *builtins_dict);

}  // namespace duzer::interp
