// How much C stack the current thread has left.
#pragma once

#include <cstdint>

namespace duzer::interp {

/// A thread's own stack, [low, high); both 0 when its bounds cannot be read.
struct StackBounds {
    uintptr_t low, high;
};

/// The current thread's own stack, read at the thread's first ask.
StackBounds thread_stack() noexcept;

/// Whether the current thread's C stack is too short for one more call: what
/// is left below the caller's frame cannot hold what one call's own native
/// frames need before they call back into Python, and a margin. A stack
/// other than the thread's own (a fiber's) is never refused.
bool stack_nearly_exhausted() noexcept;

}  // namespace duzer::interp
