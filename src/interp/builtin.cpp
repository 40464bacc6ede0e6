// The list of declared builtins and their fetching.
#include "interp/builtin.h"

namespace duzer::interp {

namespace {

/// Every builtin, in declaration order. Constant-initialised, so it is empty
/// before the first constructor of any file runs.
Builtin *first_builtin = nullptr;
Builtin **next_link = &first_builtin;

}  // namespace

Builtin::Builtin(const char *name) noexcept : name_(name) {
    *next_link = this;
    next_link = &next_;
}

void fetch_builtins(PyObject *builtins_dict) {
    for (Builtin *b = first_builtin; b != nullptr; b = b->next_) {
        Object key = steal(PyUnicode_InternFromString(b->name_));
        PyObject *value = PyDict_GetItemWithError(builtins_dict, key.ptr());  // borrowed
        if (value == nullptr) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_NameError, "name '%s' is not defined", b->name_);
            raise_pending();
        }
        Py_INCREF(value);
        Py_XSETREF(b->object_, value);
    }
}

}  // namespace duzer::interp
