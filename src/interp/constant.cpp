// The list of constants, the makers that are not one C-API call, and the exec
// step that makes them.
#include "interp/constant.h"

#include "interp/object.h"
#include "interp/state.h"

namespace duzer::interp {

const Text kEmptyText{""};
const Identifier kModuleAttribute{"__module__"};
const Identifier kGet{"get"};

namespace {

/// Every constant, in declaration order. Constant-initialised, so it is empty
/// before the first constructor of any file runs.
Constant *first_constant = nullptr;
Constant **next_link = &first_constant;

}  // namespace

Constant::Constant(Maker make, bool afresh) noexcept : make_(make), afresh_(afresh) {
    *next_link = this;
    next_link = &next_;
}

PyObject *int_pair(std::array<long, 2> items) {
    return Py_BuildValue("(ll)", items[0], items[1]);
}

PyObject *slice_from(long start) {
    PyObject *start_object = PyLong_FromLong(start);
    if (start_object == nullptr) return nullptr;
    PyObject *slice = PySlice_New(start_object, nullptr, nullptr);
    Py_DECREF(start_object);
    return slice;
}

PyObject *fetch_builtin(const char *name) {
    PyObject *key = PyUnicode_InternFromString(name);
    if (key == nullptr) return nullptr;
    PyObject *value = PyDict_GetItemWithError(state().builtins_dict, key);  // borrowed
    Py_DECREF(key);
    if (value == nullptr && !PyErr_Occurred())
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    return Py_XNewRef(value);
}

PyObject *name_tuple(const char *const *names, size_t n) {
    PyObject *tuple = PyTuple_New(static_cast<Py_ssize_t>(n));
    if (tuple == nullptr) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        PyObject *name = PyUnicode_InternFromString(names[i]);
        if (name == nullptr) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, i, name);
    }
    return tuple;
}

void make_constants() {
    for (Constant *c = first_constant; c != nullptr; c = c->next_) {
        if (c->object_ == nullptr || c->afresh_)
            Py_XSETREF(c->object_, steal(c->make_(*c)).release().ptr());
    }
}

}  // namespace duzer::interp
