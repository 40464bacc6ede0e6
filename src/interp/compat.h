// The few interpreter facilities whose spelling differs between the CPython
// versions the module builds for, each behind one named helper. This is the
// only file that tests PY_VERSION_HEX or calls the interpreter's private
// functions. None that can run Python code is noexcept (see
// interp/ended_thread.h).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

/// Functions carry `__type_params__` (3.12 and later).
#define DUZER_FUNCTIONS_HAVE_TYPE_PARAMS (PY_VERSION_HEX >= 0x030C0000)

/// A returning frame lets go of its locals last to first (3.14 and later;
/// first to last before).
#define DUZER_LOCALS_RELEASED_LAST_FIRST (PY_VERSION_HEX >= 0x030E0000)

/// The interpreter bounds the C stack itself: Py_EnterRecursiveCall compares
/// the stack pointer with the thread's stack bounds and says how much stack
/// was used (3.14 and later). Before, it counts calls against the recursion
/// limit, and the module keeps its own check of the stack.
#define DUZER_INTERPRETER_CHECKS_C_STACK (PY_VERSION_HEX >= 0x030E0000)

namespace duzer::interp::compat {

/// The raised exception, taken out of the error indicator (which is left
/// clear), normalised, with its traceback attached; NULL when none is set.
inline PyObject *take_raised_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return nullptr;
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
#endif
}

/// Puts an exception taken by take_raised_exception back (steals it).
inline void restore_raised_exception(PyObject *exception) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception);
#else
    PyObject *type = Py_NewRef(reinterpret_cast<PyObject *>(Py_TYPE(exception)));
    PyObject *traceback = PyException_GetTraceback(exception);
    PyErr_Restore(type, exception, traceback);
#endif
}

/// `obj.name` for a call: 1 with an unbound function in *callable (self to be
/// passed first), 0 with the attribute value, -1 on error.
inline int lookup_method(PyObject *obj, PyObject *name, PyObject **callable) {
#if PY_VERSION_HEX >= 0x030D0000
    *callable = PyObject_GetAttr(obj, name);
    return *callable == nullptr ? -1 : 0;
#else
    const int unbound = _PyObject_GetMethod(obj, name, callable);
    return *callable == nullptr ? -1 : unbound;
#endif
}

/// `getattr(obj, name)` without the AttributeError: 1 found, 0 absent, -1 error.
inline int lookup_optional_attr(PyObject *obj, PyObject *name, PyObject **result) {
#if PY_VERSION_HEX >= 0x030D0000
    return PyObject_GetOptionalAttr(obj, name, result);
#else
    return _PyObject_LookupAttr(obj, name, result);
#endif
}

/// What a frame's entry passes to Py_EnterRecursiveCall, which appends it to
/// the RecursionError's text.
#if DUZER_INTERPRETER_CHECKS_C_STACK
inline constexpr const char *kRecursionWhere = "";
#else
inline constexpr const char *kRecursionWhere = " while calling a Python object";
#endif

/// Raises the ValueError of `a, b, ... = value` when `value` has more than
/// `expected` items; from 3.14 the text also gives the count when the value
/// is an exact list, tuple or dict.
inline void set_too_many_values(PyObject *value, Py_ssize_t expected) {
#if PY_VERSION_HEX >= 0x030E0000
    if (PyList_CheckExact(value) || PyTuple_CheckExact(value) || PyDict_CheckExact(value)) {
        const Py_ssize_t got = PyDict_CheckExact(value) ? PyDict_Size(value) : Py_SIZE(value);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd, got %zd)",
                     expected, got);
        return;
    }
#else
    (void)value;
#endif
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
}

/// `lst.extend(iterable)` with the list's own extend; -1 on error.
inline int list_extend(PyObject *list, PyObject *iterable) {
#if PY_VERSION_HEX >= 0x030D0000
    return PyList_Extend(list, iterable);
#else
    PyObject *none = _PyList_Extend(reinterpret_cast<PyListObject *>(list), iterable);
    if (none == nullptr) return -1;
    Py_DECREF(none);
    return 0;
#endif
}

/// Whether this thread holds the interpreter lock; needs no lock, so it is
/// safe on a thread the interpreter is ending. From 3.12 the current thread
/// state is per thread and cleared when the lock is released. In 3.11 it is
/// the lock holder's, whichever thread that is, and names the thread that
/// runs with it: this thread holds the lock when that is this thread,
/// however new its thread state (a C library's callback thread makes one for
/// each callback). The holder's thread state is read without the lock: a
/// holder that deletes it meanwhile is another thread, and no thread state
/// made meanwhile names this one, which is here.
inline bool thread_holds_interpreter() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#elif PY_VERSION_HEX >= 0x030C0000
    return _PyThreadState_UncheckedGet() != nullptr;
#else
    PyThreadState *holder = _PyThreadState_UncheckedGet();
    return holder != nullptr && holder->thread_id == PyThread_get_thread_ident();
#endif
}

/// Whether the interpreter is shutting down; safe without the interpreter lock.
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

/// The most derived metaclass of `meta` and the metaclasses of `bases`, as
/// the class statement calculates it; NULL with TypeError on a conflict.
inline PyTypeObject *calculate_metaclass(PyTypeObject *meta, PyObject *bases) {
#if PY_VERSION_HEX >= 0x030D0000
    PyTypeObject *winner = meta;
    const Py_ssize_t n = PyTuple_GET_SIZE(bases);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyTypeObject *base_meta = Py_TYPE(PyTuple_GET_ITEM(bases, i));
        if (PyType_IsSubtype(winner, base_meta)) continue;
        if (PyType_IsSubtype(base_meta, winner)) {
            winner = base_meta;
            continue;
        }
        PyErr_SetString(PyExc_TypeError,
                        "metaclass conflict: the metaclass of a derived class must be a "
                        "(non-strict) subclass of the metaclasses of all its bases");
        return nullptr;
    }
    return winner;
#else
    return _PyType_CalculateMetaclass(meta, bases);
#endif
}

/// `name` looked up along the MRO of `type` without descriptors: a new
/// reference, or NULL (no exception set) when absent.
inline PyObject *type_lookup(PyTypeObject *type, PyObject *name) {
    return Py_XNewRef(_PyType_Lookup(type, name));
}

/// The `n` strings of `items` joined by `separator`; NULL on error.
inline PyObject *join_strings(PyObject *separator, PyObject *const *items, Py_ssize_t n) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject *tuple = PyTuple_New(n);
    if (tuple == nullptr) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(tuple, i, Py_NewRef(items[i]));
    PyObject *joined = PyUnicode_Join(separator, tuple);
    Py_DECREF(tuple);
    return joined;
#else
    return _PyUnicode_JoinArray(separator, items, n);
#endif
}

}  // namespace duzer::interp::compat
