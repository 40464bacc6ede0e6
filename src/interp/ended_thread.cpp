// The sleep of a thread the interpreter ended at shutdown, and the drop that
// may meet it.
#include "interp/ended_thread.h"

#include <unistd.h>

namespace duzer::interp {

void stay_until_exit() {
    // pause() returns after each signal handler; the thread sleeps on.
    for (;;) pause();
}

DUZER_CATCHES_FORCED_UNWIND void drop_last(PyObject *object) noexcept {
    DUZER_MEASURE_CALLING_OUT();
#if defined(__GLIBCXX__)
    try {
        Py_DECREF(object);
    } catch (abi::__forced_unwind &) {
        stay_until_exit();
    }
#else
    Py_DECREF(object);
#endif
}

}  // namespace duzer::interp
