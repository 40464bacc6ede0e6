// The function object type for the module's native functions, at module level
// or defined at run time inside a call: a native body behind Python function
// semantics (names, globals, __dict__, descriptor binding, vectorcall, cyclic
// GC).
#pragma once

#include <cstddef>

#include "interp/object.h"

namespace duzer::interp {

struct Function;

/// A native body: receives the function object and its bound arguments, one
/// borrowed reference per parameter, in signature order.
using FunctionBody = Object (*)(Function &self, PyObject *const *args);

namespace detail {
/// Binds the arguments into `bound` (one slot per parameter) and runs the body.
PyObject *call_function(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames,
                        PyObject **bound);
}  // namespace detail

/// The vectorcall entry of the functions with `N` parameters.
template <size_t N>
PyObject *function_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf,
                              PyObject *kwnames) {
    PyObject *bound[N > 0 ? N : 1];
    return detail::call_function(callable, args, nargsf, kwnames, bound);
}

/// What never changes between instances of one function.
struct FunctionSpec {
    const Identifier &name;           ///< `__name__`
    const Identifier *const *params;  ///< parameter names, in signature order
    Py_ssize_t nparams;
    FunctionBody body;
    vectorcallfunc vectorcall;

    /// The parameters are `params.names`, each listed at its index in the
    /// arguments that `body` receives.
    template <size_t N>
    constexpr FunctionSpec(const Identifier &function_name, const OrderedNames<N> &param_names,
                           FunctionBody function_body)
        : name(function_name),
          params(param_names.names),
          nparams(N),
          body(function_body),
          vectorcall(function_vectorcall<N>) {}
};

struct Function {
    PyObject_HEAD vectorcallfunc vectorcall;
    const FunctionSpec *spec;
    PyObject *name;
    PyObject *qualname;
    PyObject *module;
    PyObject *doc;
    PyObject *globals;
    PyObject *dict;
    PyObject *scope;        ///< the enclosing call scope, or NULL for none
    PyObject *type_params;  ///< `__type_params__` where the interpreter has it; NULL for ()
    PyObject *weakreflist;
};

/// Creates a function object bound to the module namespace. `doc` may be
/// Py_None; `scope` may be NULL.
Object new_function(const FunctionSpec &spec, py::handle qualname, py::handle doc, PyObject *scope);

/// Creates the type, named `qualified_name` (static text, "<module>.function");
/// NULL with an exception set on failure.
PyTypeObject *make_function_type(const char *qualified_name);

}  // namespace duzer::interp
