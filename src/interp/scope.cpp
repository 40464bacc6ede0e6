// The scope type: variable slots, GC traversal and clearing.
#include "interp/scope.h"

#include <cstddef>

#include "interp/guard.h"
#include "interp/state.h"

namespace duzer::interp {

namespace {

int scope_traverse(PyObject *op, visitproc visit, void *arg) noexcept {
    auto *self = reinterpret_cast<Scope *>(op);
    Py_VISIT(Py_TYPE(op));
    for (Py_ssize_t i = 0; i < Py_SIZE(op); ++i) Py_VISIT(self->slots[i]);
    return 0;
}

// Clearing drops the variables, whose finalisers run Python code: both slots
// run inside the entry's boundary (interp/guard.h).
int scope_clear(PyObject *op) {
    return guard_status([&] {
        auto *self = reinterpret_cast<Scope *>(op);
        for (Py_ssize_t i = 0; i < Py_SIZE(op); ++i) Py_CLEAR(self->slots[i]);
    });
}

/// Throws nothing but the forced unwind, so the thread's end is all its
/// boundary has to handle.
void scope_dealloc(PyObject *op) {
    stay_if_ended_at_shutdown([&] {
        PyTypeObject *type = Py_TYPE(op);
        PyObject_GC_UnTrack(op);
        scope_clear(op);
        type->tp_free(op);
        Py_DECREF(type);
    });
}

PyType_Slot scope_slots[] = {
    {Py_tp_doc, const_cast<char *>("Variables shared by one call and the functions it defines.")},
    {Py_tp_dealloc, reinterpret_cast<void *>(scope_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(scope_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(scope_clear)},
    {0, nullptr},
};

PyType_Spec scope_spec = {
    nullptr,  // name, given when the type is made
    offsetof(Scope, slots),
    sizeof(PyObject *),
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE |
        Py_TPFLAGS_DISALLOW_INSTANTIATION,
    scope_slots,
};

}  // namespace

Object Scope::get(Py_ssize_t slot) const {
    PyObject *value = slots[slot];
    if (value == nullptr)
        raise_name_error(
            "cannot access free variable '%U' where it is not associated with a value in "
            "enclosing scope",
            layout->names[slot]->ptr());
    return py::reinterpret_borrow<Object>(value);
}

void Scope::set(Py_ssize_t slot, py::handle value) {
    PyObject *old = slots[slot];
    slots[slot] = Py_NewRef(value.ptr());
    drop(old);
}

Object new_scope(const ScopeLayout &layout) {
    auto *self =
        may_end_thread([&] { return PyObject_GC_NewVar(Scope, state().scope_type, layout.count); });
    if (self == nullptr) raise_pending();
    self->layout = &layout;
    for (Py_ssize_t i = 0; i < layout.count; ++i) self->slots[i] = nullptr;
    PyObject_GC_Track(reinterpret_cast<PyObject *>(self));
    return steal(reinterpret_cast<PyObject *>(self));
}

PyTypeObject *make_scope_type(const char *qualified_name) {
    scope_spec.name = qualified_name;
    return reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&scope_spec));
}

}  // namespace duzer::interp
