// How much C stack the current thread has left.
#pragma once

namespace duzer::interp {

/// Whether the current thread's C stack is within its reserve: what is left
/// is kept for the interpreter's own frames and the libraries a call runs.
bool stack_nearly_exhausted() noexcept;

}  // namespace duzer::interp
