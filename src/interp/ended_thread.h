// The one policy for a thread that the interpreter ends while the module is
// on its stack: every operation, every drop and every catch site follows it.
//
// How a thread gets ended. At shutdown the interpreter ends a daemon thread
// that asks for the interpreter lock again with pthread_exit; a thread may
// also end itself (pthread_exit through ctypes, a cancellation), always with
// the lock released. Either way glibc unwinds the thread's stack with its
// forced-unwind exception, and the thread no longer holds the interpreter.
//
// The policy:
// - An interpreter operation through which Python code runs (a call, an
//   iteration step, an allocation that may start a collection) is made
//   through `may_end_thread`: a thread ended inside it at shutdown sleeps
//   there until the process exits, and nothing it holds is touched.
// - Every reference the module owns is dropped through `drop`: from a thread
//   that does not hold the interpreter it is left behind, as a Python frame's
//   locals are; a drop whose finaliser meets the thread's end stays in place.
// - The forced unwind passes every catch site untouched: a handler that
//   swallowed it would abort the process, and so would a noexcept frame it
//   met; so every `catch (...)` is preceded by DUZER_LET_FORCED_UNWIND_PASS
//   and a function that can run Python code is not noexcept.
// - Every C slot of the module's own types (the entry, binding a method,
//   attributes, repr, clearing, deallocation) runs its body inside one
//   boundary (interp/guard.h): a thread ended there at shutdown stays, one
//   that ends itself unwinds on into the interpreter, and any other
//   exception becomes the pending Python exception.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "interp/compat.h"
#include "measure/stack_need.h"

/// Marks a function that catches the forced unwind. That exception carries no
/// object, so the handler binds its reference to none, which the undefined-
/// behaviour sanitizer reports; in the sanitized build its null check is off
/// in such functions, and they stay out of line so that inlining does not
/// bring the check back.
#if defined(DUZER_SANITIZED)
#define DUZER_CATCHES_FORCED_UNWIND __attribute__((noinline, no_sanitize("null")))
#else
#define DUZER_CATCHES_FORCED_UNWIND
#endif

#if defined(__GLIBCXX__)
/// The handler clause that rethrows a forced unwind; put it before `catch (...)`
/// in a function marked DUZER_CATCHES_FORCED_UNWIND.
#define DUZER_LET_FORCED_UNWIND_PASS \
    catch (abi::__forced_unwind &) { \
        throw;                       \
    }
#else
#define DUZER_LET_FORCED_UNWIND_PASS
#endif

namespace duzer::interp {

/// Sleeps for the rest of the process: the thread's stack and everything it
/// refers to stay as they are.
[[noreturn]] void stay_until_exit();

/// Runs `body`: a thread ended inside it at shutdown stays there; one that
/// ends itself unwinds on. The boundary of every C slot (interp/guard.h).
template <class Body>
DUZER_CATCHES_FORCED_UNWIND auto stay_if_ended_at_shutdown(Body &&body) -> decltype(body()) {
#if defined(__GLIBCXX__)
    try {
        return body();
    } catch (abi::__forced_unwind &) {
        if (compat::interpreter_finalizing()) stay_until_exit();
        throw;
    }
#else
    return body();
#endif
}

/// Runs one interpreter operation (a C-API call returning a new reference or
/// a status). A thread ended inside it at shutdown stays there; one that ends
/// itself unwinds on, touching nothing (see `drop`).
template <class Operation>
auto may_end_thread(Operation &&operation) -> decltype(operation()) {
    DUZER_MEASURE_CALLING_OUT();
    return stay_if_ended_at_shutdown(operation);
}

/// Drops the last reference to `object`, whose finaliser may run Python code
/// that meets the thread's end; the thread then stays here (a noexcept drop
/// cannot unwind).
DUZER_CATCHES_FORCED_UNWIND void drop_last(PyObject *object) noexcept;

/// Drops one reference the module owns (NULL is none). From a thread that no
/// longer holds the interpreter (one being unwound by its end) the reference
/// is left behind: the object stays, as a Python frame's locals do.
inline void drop(PyObject *object) noexcept {
    if (object == nullptr || !compat::thread_holds_interpreter()) return;
    if (Py_REFCNT(object) > 1) {
        Py_DECREF(object);
        return;
    }
    drop_last(object);
}

}  // namespace duzer::interp
