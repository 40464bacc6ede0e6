// The current thread's stack bounds, read once per thread.
#include "interp/stack.h"

#include <pthread.h>

#include <algorithm>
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

/// Kept free below the deepest native frame: a quarter of a small stack, at
/// most 256 KiB.
constexpr size_t kMaxReserve = 256 * 1024;

/// The lowest address a native frame may reach on this thread (stacks grow
/// down); 0 when the bounds cannot be read, and nothing is checked.
uintptr_t read_limit() noexcept {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void *low = nullptr;
    size_t size = 0;
    const int status = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    if (status != 0 || low == nullptr) return 0;
    return reinterpret_cast<uintptr_t>(low) + std::min(kMaxReserve, size / 4);
}

/// This thread's limit; `kUnread` until its first check.
constexpr uintptr_t kUnread = UINTPTR_MAX;
thread_local uintptr_t thread_limit __attribute__((tls_model("initial-exec"))) = kUnread;

}  // namespace

bool stack_nearly_exhausted() noexcept {
    if (thread_limit == kUnread) thread_limit = read_limit();
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < thread_limit;
}

}  // namespace duzer::interp
