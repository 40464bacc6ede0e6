// The one boundary between C++ exceptions and the interpreter: every C entry
// point runs its body through these, so no C++ exception ever unwinds into
// CPython and every failure leaves a Python exception set.
//
// A forced unwind (a thread the interpreter ends) passes every catch site
// here untouched, as interp/ended_thread.h says.
#pragma once

#include <exception>
#include <new>

#include "interp/object.h"
#include "interp/traceback.h"

namespace duzer::interp {

/// Leaves a Python exception set for the C++ exception being handled. An
/// exception the interpreter already holds always wins: a C++ exception that
/// follows a failed allocation (a library's "could not allocate" error) must
/// not hide the MemoryError behind it. An interpreter operation that failed
/// without setting an exception (some allocation failures do) becomes the
/// MemoryError it stands for.
DUZER_CATCHES_FORCED_UNWIND Py_NO_INLINE void set_error_from_current_exception();

/// Runs `body`; on a C++ exception, leaves the Python exception set and
/// returns what `on_error` returns. A forced unwind passes.
template <class Body, class OnError>
DUZER_CATCHES_FORCED_UNWIND auto catch_into_python(Body &&body, OnError &&on_error)
    -> decltype(body()) {
    try {
        return body();
    }
    DUZER_LET_FORCED_UNWIND_PASS
    catch (...) {
        set_error_from_current_exception();
        return on_error();
    }
}

/// Runs `body` (returning a new reference) for a slot that returns an object:
/// the boundary of every C slot of the module's own types that returns one,
/// the entry included. A thread ended inside it at shutdown stays there, one
/// that ends itself unwinds on (interp/ended_thread.h).
template <class Body>
PyObject *guard_object(Body &&body) {
    return catch_into_python([&] { return stay_if_ended_at_shutdown(body); },
                             []() -> PyObject * { return nullptr; });
}

/// Runs `body` for a slot that returns 0 on success and -1 on failure, with
/// the same boundary.
template <class Body>
int guard_status(Body &&body) {
    return catch_into_python(
        [&] {
            stay_if_ended_at_shutdown(body);
            return 0;
        },
        [] { return -1; });
}

/// Runs one named step of a native function. An exception leaving it gains
/// one traceback entry, `File "<file>", line <line>, in <function>` (the
/// exception itself left exactly as raised), and goes on; a forced unwind
/// passes.
template <class Body>
void traced_step(const char *function, const char *file, int line, Body &&body) {
    catch_into_python([&] { body(); },
                      [&] {
                          add_traceback_entry(function, file, line);
                          raise_pending();
                      });
}

}  // namespace duzer::interp
