// How much C stack the current thread has left.
#pragma once

#include <cstdint>

namespace duzer::interp {

/// Whether the current thread's C stack is too short for one more call: what
/// is left below the caller's frame cannot hold what one call's own native
/// frames need before they call back into Python, and a margin. A stack
/// other than the thread's own (a fiber's) is never refused.
bool stack_nearly_exhausted() noexcept;

#if DUZER_MEASURE_STACK
/// The measurement build's hooks (bench/stack_need.py): the stack below each
/// entry is painted, and before every operation that may run Python code,
/// and when the entry returns, the deepest byte written since is found. At
/// exit the most any entry needed is written to standard error.
namespace stack_measure {
/// Measures below the entry whose frame is `frame` while it lasts.
class Entry {
  public:
    explicit Entry(void *frame) noexcept;
    ~Entry();
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;

  private:
    uintptr_t outer_entry, outer_painted_low, outer_callout;
};
/// Around an operation that may run Python code, made from `frame`.
void calling_out(void *frame) noexcept;
void called_out() noexcept;
}  // namespace stack_measure
#endif

}  // namespace duzer::interp
