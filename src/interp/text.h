// Text building for the printed lines: format() with a format spec, and a
// single join of the pieces.
#pragma once

#include <cstddef>

#include "interp/object.h"

namespace duzer::interp {

/// `format(value, spec)`.
inline Object format(py::handle value, PyObject *spec) {
    return steal(may_end_thread([&] { return PyObject_Format(value.ptr(), spec); }));
}

/// The pieces joined without a separator (each must be a str), as an f-string
/// builds its result. The braced list evaluates its pieces left to right.
template <size_t N>
Object concat(const py::handle (&pieces)[N]) {
    PyObject *items[N];
    for (size_t i = 0; i < N; ++i) items[i] = pieces[i].ptr();
    return steal(compat::join_strings(kEmptyText, items, N));
}

}  // namespace duzer::interp
