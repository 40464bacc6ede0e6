// Turning the C++ exception being handled into the pending Python exception.
#include "interp/guard.h"

#include "interp/state.h"

namespace duzer::interp {

DUZER_CATCHES_FORCED_UNWIND void set_error_from_current_exception() {
    try {
        // Rethrows the exception being handled so that the clauses below can sort it by type.
        throw;
    } catch (const ErrorSet &) {
        // An interpreter call failed; if it left nothing set, the failure is taken as a
        // MemoryError.
        if (!PyErr_Occurred()) PyErr_NoMemory();
    }
    DUZER_LET_FORCED_UNWIND_PASS
    catch (...) {
        // Any Python exception already pending is kept as it is.
        if (PyErr_Occurred()) return;
        try {
            throw;
        } catch (const std::bad_alloc &) {
            PyErr_NoMemory();
        } catch (const std::exception &e) {
            PyErr_SetString(PyExc_SystemError, e.what());
        }
        DUZER_LET_FORCED_UNWIND_PASS
        catch (...) {
            PyErr_Format(PyExc_SystemError, "unknown C++ exception in %s", state().module_name);
        }
    }
}

}  // namespace duzer::interp
