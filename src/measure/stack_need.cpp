// The measurement build's hooks: painting the stack below each entry and
// finding the deepest byte written. Built only with DUZER_MEASURE_STACK.
#include "measure/stack_need.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "interp/stack.h"

namespace duzer::measure {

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
    const interp::StackBounds bounds = interp::thread_stack();
    // Only on the thread's own stack, and never below its lowest page.
    const uintptr_t floor = bounds.low + 4096;
    const bool own = entry > floor && entry <= bounds.high;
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

__attribute__((noinline)) CallingOut::CallingOut(void *frame) noexcept {
    if (measure.entry == 0) return;
    note_deepest(__builtin_return_address(0));
    measure.callout = reinterpret_cast<uintptr_t>(frame);
}

CallingOut::~CallingOut() {
    if (measure.entry == 0) return;
    measure.callout = 0;
    paint();
}

}  // namespace duzer::measure
