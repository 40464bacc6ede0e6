// An enclosing scope shared by a function and the functions defined inside
// it: a few variables, by slot, that the inner functions read at the moment
// they run (the cells of a Python closure). It can sit in a reference cycle
// (scope -> class -> methods -> scope), so it takes part in the cyclic GC.
#pragma once

#include <cstddef>

#include "interp/object.h"

namespace duzer::interp {

/// The names of a scope's variables, in slot order.
struct ScopeLayout {
    const Identifier *const *names;
    Py_ssize_t count;

    /// The variables are `variables.names`, each listed at its slot.
    template <size_t N>
    constexpr explicit ScopeLayout(const OrderedNames<N> &variables)
        : names(variables.names), count(N) {}
};

struct Scope {
    PyObject_VAR_HEAD const ScopeLayout *layout;
    PyObject *slots[1];  ///< `layout->count` of them

    /// The current binding; NameError when the variable is still unbound.
    Object get(Py_ssize_t slot) const;
    void set(Py_ssize_t slot, py::handle value);
};

/// A new scope with every variable of `layout` unbound.
Object new_scope(const ScopeLayout &layout);

inline Scope &as_scope(py::handle scope) {
    return *reinterpret_cast<Scope *>(scope.ptr());
}

/// Creates the type, named `qualified_name` (static text,
/// "<module>.call_scope"); NULL with an exception set on failure.
PyTypeObject *make_scope_type(const char *qualified_name);

}  // namespace duzer::interp
