// The steps of the class statement, for classes the module defines at run time.
#include "interp/classdef.h"

#include "interp/call.h"
#include "interp/state.h"

namespace duzer::interp {

namespace {

const Identifier kMroEntries{"__mro_entries__"}, kPrepare{"__prepare__"}, kQualname{"__qualname__"},
    kOrigBases{"__orig_bases__"};

/// Replaces non-class bases by what their __mro_entries__ returns.
Object resolve_bases(py::handle orig_bases) {
    const Py_ssize_t n = PyTuple_GET_SIZE(orig_bases.ptr());
    Object collected = new_list();
    bool changed = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *base = PyTuple_GET_ITEM(orig_bases.ptr(), i);
        PyObject *meth = nullptr;
        // Bases that are classes skip the lookup, which leaves `meth` null, so they are appended
        // unchanged.
        if (!PyType_Check(base))
            check(may_end_thread(
                [&] { return compat::lookup_optional_attr(base, kMroEntries, &meth); }));
        if (meth == nullptr) {
            append(collected, base);
            continue;
        }
        Object mro_entries = steal(meth);
        Object entries = call(mro_entries, orig_bases);
        if (!PyTuple_Check(entries.ptr())) {
            PyErr_SetString(PyExc_TypeError, "__mro_entries__ must return a tuple");
            raise_pending();
        }
        extend(collected, entries);
        changed = true;
    }
    // If no base had __mro_entries__, the original tuple object itself is returned. finish_class's
    // identity check then sees that bases is orig_bases and stores no __orig_bases__.
    if (!changed) return py::reinterpret_borrow<Object>(orig_bases);
    return steal(may_end_thread([&] { return PyList_AsTuple(collected.ptr()); }));
}

}  // namespace

ClassBody begin_class(py::handle name, py::handle qualname, py::handle orig_bases) {
    ClassBody body;
    body.name = py::reinterpret_borrow<Object>(name);
    body.orig_bases = py::reinterpret_borrow<Object>(orig_bases);
    body.bases = resolve_bases(orig_bases);

    // The starting metaclass is type when there are no bases, otherwise the type of the first
    // base. calculate_metaclass then picks the most derived of it and every base's metaclass. For
    // example, bases (A, B) whose metaclasses are type and M, where M subclasses type, give M; two
    // unrelated metaclasses raise TypeError.
    PyObject *meta =
        PyTuple_GET_SIZE(body.bases.ptr()) == 0
            ? reinterpret_cast<PyObject *>(&PyType_Type)
            : reinterpret_cast<PyObject *>(Py_TYPE(PyTuple_GET_ITEM(body.bases.ptr(), 0)));
    PyTypeObject *winner =
        compat::calculate_metaclass(reinterpret_cast<PyTypeObject *>(meta), body.bases.ptr());
    if (winner == nullptr) raise_pending();
    body.metaclass = py::reinterpret_borrow<Object>(reinterpret_cast<PyObject *>(winner));

    PyObject *prepare = nullptr;
    check(may_end_thread(
        [&] { return compat::lookup_optional_attr(body.metaclass.ptr(), kPrepare, &prepare); }));
    // Without __prepare__, a plain dict is the namespace. Otherwise __prepare__ is called with
    // (name, bases), and its result must pass PyMapping_Check or TypeError is raised.
    if (prepare == nullptr) {
        body.namespace_ = new_dict();
    } else {
        Object prepare_owned = steal(prepare);
        body.namespace_ = call(prepare_owned, name, body.bases);
        if (!PyMapping_Check(body.namespace_.ptr())) {
            PyErr_Format(PyExc_TypeError, "%.200s.__prepare__() must return a mapping, not %.200s",
                         winner->tp_name, Py_TYPE(body.namespace_.ptr())->tp_name);
            raise_pending();
        }
    }
    PyObject *module_name = state().module_name_object;
    // Both entries go in before the class body runs, so later assignments to __module__ or
    // __qualname__ in the body replace them.
    setitem(body.namespace_, kModuleAttribute, module_name);
    setitem(body.namespace_, kQualname, qualname);
    return body;
}

Object finish_class(ClassBody &body) {
    if (!body.bases.is(body.orig_bases)) setitem(body.namespace_, kOrigBases, body.orig_bases);
    return call(body.metaclass, body.name, body.bases, body.namespace_);
}

}  // namespace duzer::interp
