// Calls through vectorcall, in the interpreter's order: the callee (or the
// method) is looked up first, then the arguments are evaluated, then the call
// is made. Callee and arguments are named values, so each of them is a
// statement of its own before the call. `obj.name(...)` is always a `method`
// lookup and a `call` of it (or `call_method` when every argument is a
// constant). Also the module-level name lookup that every call site goes
// through.
#pragma once

#include <utility>

#include "interp/compat.h"
#include "interp/object.h"

namespace duzer::interp {

/// A method looked up as the interpreter looks it up before evaluating the
/// arguments: a plain function with its `self`, or any other attribute value.
struct Method {
    Object callable;
    Object self;  ///< empty when `callable` is already bound
};

/// `obj.name`, about to be called.
Method method(py::handle obj, PyObject *name);

/// What a call calls: a named value, or a looked-up `Method`. Never the
/// temporary result of a lookup, which keeps the lookup a statement of its
/// own, ahead of the arguments.
class Callee : public Ref {
  public:
    using Ref::Ref;
    Callee(Ref f) noexcept : Ref(f) {}
    Callee(const Method &m) noexcept : Ref(m.callable), self_(m.self.ptr()) {}
    Callee(Method &&) = delete;

    /// The `self` that a method's function takes first; NULL for none.
    PyObject *self() const noexcept { return self_; }

  private:
    PyObject *self_ = nullptr;
};

namespace detail {

/// Calls `f` with the `nargs` arguments at `stack + 2`, `stack[1]` free for
/// its `self`.
inline Object vectorcall(Callee f, PyObject **stack, size_t nargs, PyObject *kwnames) {
    PyObject **args = stack + 2;
    if (f.self() != nullptr) {
        *--args = f.self();
        ++nargs;
    }
    return steal(may_end_thread([&] {
        return PyObject_Vectorcall(f.ptr(), args, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
    }));
}

}  // namespace detail

/// `f(a...)`.
template <class... Args>
Object call(Callee f, Args &&...args) {
    PyObject *stack[] = {nullptr, nullptr, Ref(std::forward<Args>(args)).ptr()...};
    return detail::vectorcall(f, stack, sizeof...(Args), nullptr);
}

/// `f(p..., k1=v1, ...)`: the last K arguments are the keyword values.
template <size_t K, class... Args>
Object call_kw(Callee f, const KeywordNames<K> &kwnames, Args &&...args) {
    static_assert(sizeof...(Args) >= K, "a value for every keyword name");
    PyObject *stack[] = {nullptr, nullptr, Ref(std::forward<Args>(args)).ptr()...};
    return detail::vectorcall(f, stack, sizeof...(Args) - K, kwnames);
}

/// `f(*args)` with a list or tuple of arguments.
Object call_unpacked(Ref f, Ref args);

/// An argument that needs no evaluation: a module constant or a singleton.
class Literal {
  public:
    Literal(PyObject *value) noexcept : ptr_(value) {}
    Literal(const Constant &value) noexcept : ptr_(value.ptr()) {}
    PyObject *ptr() const noexcept { return ptr_; }

  private:
    PyObject *ptr_;
};

/// `obj.name(c...)` with constant arguments only: lookup and call in one step.
template <class... Consts>
Object call_method(py::handle obj, PyObject *name, const Consts &...constants) {
    PyObject *stack[] = {obj.ptr(), Literal(constants).ptr()...};
    constexpr size_t nargs = sizeof...(Consts) + 1;
    return steal(may_end_thread([&] {
        return PyObject_VectorcallMethod(name, stack, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                         nullptr);
    }));
}

/// A module-level name looked up at the moment of use: the module namespace,
/// then the builtins, else NameError.
Object global(PyObject *name);

/// `mapping.get(key)`, `mapping.get(key, default)`.
template <class... Default>
Object get(py::handle mapping, PyObject *key, const Default &...default_value) {
    return call_method(mapping, kGet, key, default_value...);
}

}  // namespace duzer::interp
