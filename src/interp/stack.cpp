// The stack check at every entry, and the measurement build's hooks that
// tell what the check must keep in reserve.
#include "interp/stack.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#if DUZER_MEASURE_STACK
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#endif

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
/// docs/PERFORMANCE.md): at most 6.0 KiB, 17.6 KiB with the sanitizers'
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

/// This thread's stack, [low, high); read at its first check. Both 0 when
/// the bounds cannot be read, and nothing is checked.
constexpr uintptr_t kUnread = UINTPTR_MAX;
struct Bounds {
    uintptr_t low, high;
};
thread_local Bounds thread_bounds __attribute__((tls_model("initial-exec"))) = {kUnread, kUnread};

Bounds read_bounds() noexcept {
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

bool stack_nearly_exhausted() noexcept {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (thread_bounds.low == kUnread) thread_bounds = read_bounds();
    const Bounds bounds = thread_bounds;
    // Outside the bounds read, the frame is on a stack that is not the
    // thread's own (a fiber's, made with makecontext), whose bounds nothing
    // tells: nothing is refused there.
    if (here <= bounds.low || here > bounds.high) return false;
    return here - bounds.low < kReserve;
}

#if DUZER_MEASURE_STACK
namespace stack_measure {

namespace {

/// How far below an entry the stack is painted and searched.
constexpr size_t kWindow = 256 * 1024;
constexpr uint64_t kPaint = 0x5aa5c33cf00f9669;

struct Measure {
    uintptr_t entry = 0;        ///< the innermost entry's frame
    uintptr_t callout = 0;      ///< the frame of the operation under way, 0 for none
    uintptr_t painted_low = 0;  ///< the lowest painted address
};
thread_local Measure measure;

/// The most found below any entry, where it was first seen, and the most
/// from an operation's frame to an entry made inside it (one thread at a
/// time is measured).
size_t deepest_need = 0, deepest_between = 0;
void *deepest_where = nullptr;

/// Painting and searching the dead part of the stack is not a sanitizer's
/// business.
#define DUZER_STACK_UNCHECKED __attribute__((noinline, no_sanitize("address")))

DUZER_STACK_UNCHECKED void paint() noexcept {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const uintptr_t top = (here - 256) & ~uintptr_t{7};
    if (measure.painted_low == 0 || top <= measure.painted_low) return;
    for (auto *word = reinterpret_cast<volatile uint64_t *>(measure.painted_low);
         reinterpret_cast<uintptr_t>(word) < top; ++word)
        *word = kPaint;
}

/// Notes how deep the stack below the innermost entry was written since it
/// was last painted.
DUZER_STACK_UNCHECKED void note_deepest(void *where) noexcept {
    if (measure.painted_low == 0) return;
    auto *word = reinterpret_cast<const volatile uint64_t *>(measure.painted_low);
    while (*word == kPaint) ++word;
    const size_t need = measure.entry - reinterpret_cast<uintptr_t>(word);
    if (need > deepest_need) {
        deepest_need = need;
        deepest_where = where;
    }
}

struct Report {
    ~Report() {
        Dl_info info{};
        const bool named = deepest_where != nullptr && dladdr(deepest_where, &info) != 0;
        std::fprintf(stderr,
                     "stack need: %zu bytes below an entry, %zu from an operation to an entry "
                     "made inside it, first seen at %s+0x%zx\n",
                     deepest_need, deepest_between, named ? info.dli_fname : "?",
                     named ? static_cast<size_t>(static_cast<char *>(deepest_where) -
                                                 static_cast<char *>(info.dli_fbase))
                           : size_t{0});
    }
} report;

}  // namespace

__attribute__((noinline)) Entry::Entry(void *frame) noexcept
    : outer_entry(measure.entry),
      outer_painted_low(measure.painted_low),
      outer_callout(measure.callout) {
    const auto entry = reinterpret_cast<uintptr_t>(frame);
    if (measure.callout != 0 && measure.callout > entry)
        deepest_between = std::max(deepest_between, measure.callout - entry);
    if (thread_bounds.low == kUnread) thread_bounds = read_bounds();
    // Only on the thread's own stack, and never below its lowest page.
    const uintptr_t floor = thread_bounds.low + 4096;
    const bool own = entry > floor && entry <= thread_bounds.high;
    measure.entry = entry;
    measure.painted_low = !own ? 0 : entry > floor + kWindow ? entry - kWindow : floor;
    measure.callout = 0;
    paint();
}

__attribute__((noinline)) Entry::~Entry() {
    note_deepest(__builtin_return_address(0));
    measure.entry = outer_entry;
    measure.painted_low = outer_painted_low;
    measure.callout = outer_callout;
}

__attribute__((noinline)) void calling_out(void *frame) noexcept {
    if (measure.entry == 0) return;
    note_deepest(__builtin_return_address(0));
    measure.callout = reinterpret_cast<uintptr_t>(frame);
}

void called_out() noexcept {
    if (measure.entry == 0) return;
    measure.callout = 0;
    paint();
}

}  // namespace stack_measure
#endif

}  // namespace duzer::interp
