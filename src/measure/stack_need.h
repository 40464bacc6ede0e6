// The measurement build's hooks (DUZER_MEASURE_STACK, bench/stack_need.py):
// how much C stack one entry's own native frames take below it before they
// call back into Python, which is what the stack check keeps in reserve
// (interp/stack.cpp). In any other build both hooks are nothing.
#pragma once

#if DUZER_MEASURE_STACK
#include <cstdint>

namespace duzer::measure {

/// Measures below the entry whose frame is `frame` while it lasts: the stack
/// below it is painted, and the deepest byte written since is found before
/// each operation that may run Python code and when the entry returns. At
/// exit the most any entry needed is written to standard error.
class Entry {
  public:
    explicit Entry(void *frame) noexcept;
    ~Entry();
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;

  private:
    uintptr_t outer_entry, outer_painted_low, outer_callout;
};

/// Around an operation that may run Python code, made from `frame`: holds
/// nothing, so a copy would only note the operation's end twice.
struct CallingOut {
    explicit CallingOut(void *frame) noexcept;
    ~CallingOut();
};

}  // namespace duzer::measure

/// In an entry: measures below this frame while the block lasts.
#define DUZER_MEASURE_ENTRY() \
    const ::duzer::measure::Entry duzer_measured_entry(__builtin_frame_address(0))
/// Around an operation that may run Python code, for the rest of the block.
#define DUZER_MEASURE_CALLING_OUT() \
    const ::duzer::measure::CallingOut duzer_measured_callout(__builtin_frame_address(0))
#else
#define DUZER_MEASURE_ENTRY() static_cast<void>(0)
#define DUZER_MEASURE_CALLING_OUT() static_cast<void>(0)
#endif
