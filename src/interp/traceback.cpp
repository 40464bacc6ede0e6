// A frame made from an empty code object, linked into the pending
// exception's traceback, and the source text its entry shows.
#include "interp/traceback.h"

#include <frameobject.h>

#include "interp/compat.h"
#include "interp/imports.h"

namespace duzer::interp {

namespace {

const Identifier kCache{"cache"};

}  // namespace

void add_traceback_entry(const char *function, const char *file, int line) {
    PyObject *exception = compat::take_raised_exception();
    if (exception == nullptr) return;
    PyObject *globals = PyDict_New();
    PyCodeObject *code = PyCode_NewEmpty(file, function, line);
    PyFrameObject *frame = nullptr;
    if (globals != nullptr && code != nullptr)
        frame = PyFrame_New(PyThreadState_Get(), code, globals, nullptr);
    Py_XDECREF(globals);
    Py_XDECREF(code);
    // A failure to build the entry must not replace the exception on its way out.
    PyErr_Clear();
    compat::restore_raised_exception(exception);
    if (frame != nullptr) {
        PyTraceBack_Here(frame);  // on failure, the interpreter chains its error
        Py_DECREF(frame);
    }
}

void add_source(const char *file, const char *source) {
    Object linecache = import_module("linecache");
    Object cache = attr(linecache, kCache);
    Object name = text(file);
    Object whole = text(source);
    // linecache.cache[file] = (len(source), None, source.splitlines(True), file)
    Object size = steal(PyLong_FromSsize_t(PyUnicode_GetLength(whole.ptr())));
    Object lines = steal(PyUnicode_Splitlines(whole.ptr(), /*keepends=*/1));
    Object entry = new_tuple(size, Py_None, lines, name);
    setitem(cache, name, entry);
}

}  // namespace duzer::interp
