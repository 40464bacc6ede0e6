// The native function type: argument binding with the interpreter's messages,
// vectorcall entry, descriptor binding, attributes and GC support.
#include "interp/function.h"

#include <structmember.h>

#include <iterator>

#include "interp/guard.h"
#include "interp/stack.h"
#include "interp/state.h"

namespace duzer::interp {

namespace {

[[noreturn]] Py_NO_INLINE void raise_argument_count(const FunctionSpec &spec, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 spec.name.text(), "exactly", spec.nparams, spec.nparams == 1 ? "" : "s", given);
    raise_pending();
}

/// Whether `b` is the str `a` (a str itself), or equal to it.
bool same_name(PyObject *a, PyObject *b) {
    if (a == b) return true;
    return PyUnicode_Check(b) && PyUnicode_Compare(a, b) == 0;
}

Py_ssize_t param_index(const FunctionSpec &spec, PyObject *key) {
    for (Py_ssize_t i = 0; i < spec.nparams; ++i) {
        if (same_name(spec.params[i]->ptr(), key)) return i;
    }
    return -1;
}

/// The first keyword argument that names parameter `i`, or -1: the one the
/// parameter takes.
Py_ssize_t keyword_index(const FunctionSpec &spec, Py_ssize_t i, PyObject *kwnames) {
    for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(kwnames); ++j) {
        if (same_name(spec.params[i]->ptr(), PyTuple_GET_ITEM(kwnames, j))) return j;
    }
    return -1;
}

/// Ends the call with the TypeError for a keyword argument that no parameter
/// took, `i` the parameter it names (-1 for none).
[[noreturn]] Py_NO_INLINE void raise_unexpected_keyword(const FunctionSpec &spec, PyObject *key,
                                                        Py_ssize_t i) {
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", spec.name.text());
    } else if (i >= 0) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                     spec.name.text(), key);
    } else {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                     spec.name.text(), key);
    }
    raise_pending();
}

/// Binds positional and keyword arguments to the parameters, all required:
/// fills `bound` with borrowed references, or ends the call with TypeError,
/// for the first parameter left without a value, else for the first keyword
/// argument that no parameter took.
void bind_arguments(const FunctionSpec &spec, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames, PyObject **bound) {
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (nkw == 0 ? nargs != spec.nparams : nargs > spec.nparams) raise_argument_count(spec, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) bound[i] = args[i];
    for (Py_ssize_t i = nargs; i < spec.nparams; ++i) {
        const Py_ssize_t j = keyword_index(spec, i, kwnames);
        if (j < 0) raise_argument_count(spec, i);
        bound[i] = args[nargs + j];
    }
    for (Py_ssize_t j = 0; j < nkw; ++j) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, j);
        const Py_ssize_t i = param_index(spec, key);
        if (i < nargs || keyword_index(spec, i, kwnames) != j)
            raise_unexpected_keyword(spec, key, i);
    }
}

/// A call of a native function, inside the entry's boundary: a failure
/// before the function and its arguments are owned throws, the body's
/// failure is NULL.
PyObject *enter_function(PyObject *callable, PyObject *const *args, size_t nargsf,
                         PyObject *kwnames, PyObject **bound) {
    auto *self = reinterpret_cast<Function *>(callable);
    const FunctionSpec &spec = *self->spec;
    bind_arguments(spec, args, PyVectorcall_NARGS(nargsf), kwnames, bound);
    // The call owns the function and its arguments, as a frame does: a caller
    // may hold them only through a container (a partial's arguments, an
    // atexit entry) that the call itself empties. Dropped after the body, as
    // every reference is (interp/ended_thread.h); a thread ended inside the
    // body never comes back here and leaves them behind.
    Py_INCREF(callable);
    for (Py_ssize_t i = 0; i < spec.nparams; ++i) Py_INCREF(bound[i]);
    PyObject *result = nullptr;
    if (Py_EnterRecursiveCall(compat::kRecursionWhere) == 0) {
        result = guard_object([&] { return spec.body(*self, bound).release().ptr(); });
        Py_LeaveRecursiveCall();
    }
    for (Py_ssize_t i = 0; i < spec.nparams; ++i) drop(bound[i]);
    drop(callable);
    return result;
}

}  // namespace

PyObject *detail::call_function(PyObject *callable, PyObject *const *args, size_t nargsf,
                                PyObject *kwnames, PyObject **bound) {
    DUZER_MEASURE_ENTRY();
#if !DUZER_INTERPRETER_CHECKS_C_STACK
    // The native frames of a call take C stack that Python frames do not: a
    // caller re-entering through its own objects meets RecursionError here,
    // before the stack runs out, whatever the recursion limit. Refused before
    // anything is thrown, since the unwinder needs stack too. From 3.14 the
    // interpreter's own check (in enter_function) compares with the stack's
    // bounds.
    if (stack_nearly_exhausted()) {
        may_end_thread([] {
            PyErr_SetString(PyExc_RecursionError,
                            "maximum recursion depth exceeded while calling a Python object");
            return 0;
        });
        return nullptr;
    }
#endif
    return guard_object([&] { return enter_function(callable, args, nargsf, kwnames, bound); });
}

namespace {

// Every slot below but traverse runs its body inside the entry's boundary
// (interp/guard.h): binding a method allocates, and the collection that may
// start runs Python code, in which the thread may be ended.

PyObject *function_descr_get(PyObject *self, PyObject *obj, PyObject *) {
    return guard_object([&] {
        if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
        return PyMethod_New(self, obj);
    });
}

PyObject *function_repr(PyObject *op) {
    return guard_object([&] {
        auto *self = reinterpret_cast<Function *>(op);
        return PyUnicode_FromFormat("<function %U at %p>", self->qualname, op);
    });
}

/// The references a function owns, `__name__` and `__qualname__` first.
constexpr PyObject *Function::*kOwned[] = {
    &Function::name,    &Function::qualname, &Function::module, &Function::doc,
    &Function::globals, &Function::dict,     &Function::scope,  &Function::type_params,
};
constexpr size_t kNamesOwned = 2;

int function_traverse(PyObject *op, visitproc visit, void *arg) noexcept {
    auto *self = reinterpret_cast<Function *>(op);
    Py_VISIT(Py_TYPE(op));
    for (PyObject *Function::*member : kOwned) Py_VISIT(self->*member);
    return 0;
}

/// Drops every reference that can take part in a cycle. `__name__` and
/// `__qualname__` may be str subclasses with attributes, so they are replaced
/// by the empty string rather than cleared: they stay readable afterwards.
int function_clear(PyObject *op) {
    return guard_status([&] {
        auto *self = reinterpret_cast<Function *>(op);
        for (size_t i = 0; i < std::size(kOwned); ++i) {
            PyObject *&slot = self->*kOwned[i];
            if (i < kNamesOwned) {
                Py_XSETREF(slot, Py_NewRef(kEmptyText.ptr()));
            } else {
                Py_CLEAR(slot);
            }
        }
    });
}

/// Throws nothing but the forced unwind, so the thread's end is all its
/// boundary has to handle.
void function_dealloc(PyObject *op) {
    stay_if_ended_at_shutdown([&] {
        auto *self = reinterpret_cast<Function *>(op);
        PyTypeObject *type = Py_TYPE(op);
        PyObject_GC_UnTrack(op);
        if (self->weakreflist != nullptr) PyObject_ClearWeakRefs(op);
        function_clear(op);
        Py_CLEAR(self->name);
        Py_CLEAR(self->qualname);
        type->tp_free(op);
        Py_DECREF(type);
    });
}

/// `__name__` and `__qualname__`: the member that holds each, and its name.
struct StringAttribute {
    PyObject *Function::*member;
    const char *name;
};
const StringAttribute kNameAttribute{&Function::name, "__name__"},
    kQualnameAttribute{&Function::qualname, "__qualname__"};

PyObject *get_string(PyObject *op, void *closure) {
    return guard_object([&] {
        const auto &attribute = *static_cast<const StringAttribute *>(closure);
        return Py_NewRef(reinterpret_cast<Function *>(op)->*attribute.member);
    });
}

/// A string, never deleted.
int set_string(PyObject *op, PyObject *value, void *closure) {
    return guard_status([&] {
        const auto &attribute = *static_cast<const StringAttribute *>(closure);
        if (value == nullptr || !PyUnicode_Check(value)) {
            PyErr_Format(PyExc_TypeError, "%s must be set to a string object", attribute.name);
            raise_pending();
        }
        Py_SETREF(reinterpret_cast<Function *>(op)->*attribute.member, Py_NewRef(value));
    });
}

PyObject *get_closure(PyObject *, void *) {
    return guard_object([] { return Py_NewRef(Py_None); });
}

#if DUZER_FUNCTIONS_HAVE_TYPE_PARAMS
/// `__type_params__`: a tuple, () until set; never deleted.
PyObject *get_type_params(PyObject *op, void *) {
    return guard_object([&] {
        PyObject *value = reinterpret_cast<Function *>(op)->type_params;
        return value != nullptr ? Py_NewRef(value) : PyTuple_New(0);
    });
}
int set_type_params(PyObject *op, PyObject *value, void *) {
    return guard_status([&] {
        if (value == nullptr || !PyTuple_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "__type_params__ must be set to a tuple");
            raise_pending();
        }
        Py_XSETREF(reinterpret_cast<Function *>(op)->type_params, Py_NewRef(value));
    });
}
#endif

/// `(a, b, ...)`: what inspect needs to report the parameters.
PyObject *get_text_signature(PyObject *op, void *) {
    const FunctionSpec &spec = *reinterpret_cast<Function *>(op)->spec;
    return guard_object([&] {
        Object parts = steal(PyTuple_New(spec.nparams));
        for (Py_ssize_t i = 0; i < spec.nparams; ++i)
            PyTuple_SET_ITEM(parts.ptr(), i, Py_NewRef(spec.params[i]->ptr()));
        Object separator = steal(PyUnicode_FromString(", "));
        Object joined = steal(PyUnicode_Join(separator.ptr(), parts.ptr()));
        return PyUnicode_FromFormat("(%U)", joined.ptr());
    });
}

/// `__module__` is served by the instance, while the type's dictionary keeps
/// the module's name under that key, so that `type(f).__module__` reads as it
/// does for any class (a member descriptor there would show through instead).
/// `__doc__` stays a member: pydoc reads it with `object.__getattribute__`.
PyObject **instance_slot(PyObject *op, PyObject *name) {
    return same_name(kModuleAttribute, name) ? &reinterpret_cast<Function *>(op)->module : nullptr;
}

PyObject *function_getattro(PyObject *op, PyObject *name) {
    return guard_object([&] {
        if (PyObject **slot = instance_slot(op, name)) return Py_NewRef(*slot ? *slot : Py_None);
        return PyObject_GenericGetAttr(op, name);
    });
}

/// Any value may be stored; deleting leaves None, as for Python functions.
int function_setattro(PyObject *op, PyObject *name, PyObject *value) {
    return guard_status([&] {
        if (PyObject **slot = instance_slot(op, name)) {
            Py_XSETREF(*slot, Py_XNewRef(value));
            return;
        }
        check(PyObject_GenericSetAttr(op, name, value));
    });
}

/// Pickled by reference, as Python functions are: the qualified name, looked
/// up in `__module__` when loaded (so nested functions cannot be pickled).
PyObject *function_reduce(PyObject *op, PyObject *) {
    return guard_object([&] { return Py_NewRef(reinterpret_cast<Function *>(op)->qualname); });
}

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef function_getset[] = {
    {"__name__", get_string, set_string, nullptr, const_cast<StringAttribute *>(&kNameAttribute)},
    {"__qualname__", get_string, set_string, nullptr,
     const_cast<StringAttribute *>(&kQualnameAttribute)},
    {"__closure__", get_closure, nullptr, nullptr, nullptr},
    {"__text_signature__", get_text_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
#if DUZER_FUNCTIONS_HAVE_TYPE_PARAMS
    {"__type_params__", get_type_params, set_type_params, nullptr, nullptr},
#endif
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef function_members[] = {
    {"__doc__", T_OBJECT, offsetof(Function, doc), 0, nullptr},
    {"__globals__", T_OBJECT, offsetof(Function, globals), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(Function, vectorcall), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(Function, weakreflist), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(Function, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot function_slots[] = {
    // No Py_tp_doc: a type docstring would shadow the per-object `__doc__`.
    {Py_tp_dealloc, reinterpret_cast<void *>(function_dealloc)},
    {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
    {Py_tp_repr, reinterpret_cast<void *>(function_repr)},
    {Py_tp_traverse, reinterpret_cast<void *>(function_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(function_clear)},
    {Py_tp_descr_get, reinterpret_cast<void *>(function_descr_get)},
    {Py_tp_getattro, reinterpret_cast<void *>(function_getattro)},
    {Py_tp_setattro, reinterpret_cast<void *>(function_setattro)},
    {Py_tp_getset, function_getset},
    {Py_tp_members, function_members},
    {Py_tp_methods, function_methods},
    {0, nullptr},
};

PyType_Spec function_spec = {
    nullptr,  // name, given when the type is made
    sizeof(Function),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
        Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    function_slots,
};

}  // namespace

PyTypeObject *make_function_type(const char *qualified_name) {
    function_spec.name = qualified_name;
    return reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&function_spec));
}

Object new_function(const FunctionSpec &spec, py::handle qualname, py::handle doc,
                    PyObject *scope) {
    auto *self = may_end_thread([] { return PyObject_GC_New(Function, state().function_type); });
    if (self == nullptr) raise_pending();
    self->vectorcall = spec.vectorcall;
    self->spec = &spec;
    self->name = Py_NewRef(spec.name.ptr());
    self->qualname = Py_NewRef(qualname.ptr());
    self->module = Py_NewRef(state().module_name_object);
    self->doc = Py_NewRef(doc.ptr());
    self->globals = Py_NewRef(state().module_globals);
    self->dict = nullptr;
    self->scope = Py_XNewRef(scope);
    self->type_params = nullptr;
    self->weakreflist = nullptr;
    PyObject_GC_Track(reinterpret_cast<PyObject *>(self));
    return steal(reinterpret_cast<PyObject *>(self));
}

}  // namespace duzer::interp
