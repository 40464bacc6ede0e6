// Module-level name resolution, method lookup and the call that does not fit
// the fixed-arity templates.
#include "interp/call.h"

#include "interp/state.h"

namespace duzer::interp {

// Looks in the module's own dict first and only then in the builtins dict, so a module-level
// binding hides a builtin of the same name. An error raised by either dict lookup propagates as it
// is, rather than being turned into NameError.
Object global(PyObject *name) {
    const ProcessState &s = state();
    PyObject *value = PyDict_GetItemWithError(s.module_globals, name);
    if (value == nullptr) {
        if (PyErr_Occurred()) raise_pending();
        value = PyDict_GetItemWithError(s.builtins_dict, name);
        if (value == nullptr) {
            if (PyErr_Occurred()) raise_pending();
            raise_name_error("name '%.200U' is not defined", name);
        }
    }
    return borrow(value);
}

Method method(py::handle obj, PyObject *name) {
    PyObject *callable = nullptr;
    const int unbound =
        may_end_thread([&] { return compat::lookup_method(obj.ptr(), name, &callable); });
    if (unbound < 0) raise_pending();
    // The callable comes back as a new reference that `m` now owns. When compat::lookup_method
    // reported an unbound function (1), `obj` is kept as `self`, and detail::vectorcall then puts
    // it first among the arguments.
    Method m{py::reinterpret_steal<Object>(callable), {}};
    if (unbound) m.self = borrow(obj.ptr());
    return m;
}

Object call_unpacked(Ref f, Ref args) {
    Object tuple = steal(may_end_thread([&] { return PySequence_Tuple(args.ptr()); }));
    return steal(may_end_thread([&] { return PyObject_Call(f.ptr(), tuple.ptr(), nullptr); }));
}

}  // namespace duzer::interp
