// The stack check at every entry, and the bounds of each thread's stack.
#include "interp/stack.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// The module loads on glibc releases older than the one it is built on: bind
// these two to the versions every x86-64 glibc has (newer ones keep them).
#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver pthread_getattr_np,pthread_getattr_np@GLIBC_2.2.5");
__asm__(".symver pthread_attr_getstack,pthread_attr_getstack@GLIBC_2.2.5");
#endif

namespace duzer::interp {

namespace {

/// What one call's own native frames take at most below its entry before
/// they call back into Python: the entry, the stages and the network
/// methods, the interpreter functions they call that run no Python code,
/// and the unwinder when a failure is thrown from the deepest of them.
/// bench/stack_need.py measures it over every kind of call (figures in
/// docs/PERFORMANCE.md): at most 6.1 KiB, 17.6 KiB with the sanitizers'
/// frames; rounded up here.
#if defined(DUZER_SANITIZED)
constexpr size_t kCallNeed = 24 * 1024;
#else
constexpr size_t kCallNeed = 8 * 1024;
#endif

/// Kept free beyond that: room for the interpreter's frames from a call back
/// into Python to the next entry of the module (1.5 KiB through a method of
/// a Python class, 3.6 KiB with the sanitizers, measured alike), so that a
/// call entered again at every level meets this check before its stack runs
/// out, and for paths the measurement does not take.
constexpr size_t kMargin = 8 * 1024;

constexpr size_t kReserve = kCallNeed + kMargin;

/// This thread's stack as read at its first ask.
constexpr uintptr_t kUnread = UINTPTR_MAX;
thread_local StackBounds thread_bounds
    __attribute__((tls_model("initial-exec"))) = {kUnread, kUnread};

StackBounds read_bounds() noexcept {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return {0, 0};
    void *low = nullptr;
    size_t size = 0;
    const int status = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    if (status != 0 || low == nullptr) return {0, 0};
    return {reinterpret_cast<uintptr_t>(low), reinterpret_cast<uintptr_t>(low) + size};
}

}  // namespace

StackBounds thread_stack() noexcept {
    if (thread_bounds.low == kUnread) thread_bounds = read_bounds();
    return thread_bounds;
}

bool stack_nearly_exhausted() noexcept {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const StackBounds bounds = thread_stack();
    // Outside the bounds read, the frame is on a stack that is not the
    // thread's own (a fiber's, made with makecontext), whose bounds nothing
    // tells: nothing is refused there.
    if (here <= bounds.low || here > bounds.high) return false;
    return here - bounds.low < kReserve;
}

}  // namespace duzer::interp
