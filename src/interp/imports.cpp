// Absolute imports as the interpreter performs them for import statements.
#include "interp/imports.h"

#include <string>

#include "interp/state.h"

namespace duzer::interp {

namespace {

// Level 0 makes the import absolute and resolves it against the module's own globals. With a
// fromlist of None, "a.b.c" returns the top-level package "a", not "a.b.c".
Object import_level0(py::handle name, py::handle fromlist) {
    return steal(PyImport_ImportModuleLevelObject(name.ptr(), state().module_globals, nullptr,
                                                  fromlist.ptr(), 0));
}

/// `module.name`, falling back to sys.modules for a submodule that is being
/// imported, as the import statement does.
Object attribute_or_submodule(py::handle module, const std::string &full_name, const char *name) {
    PyObject *value = nullptr;
    Object attr_name = steal(PyUnicode_FromString(name));
    check(compat::lookup_optional_attr(module.ptr(), attr_name.ptr(), &value));
    if (value != nullptr) return steal(value);
    Object key = steal(PyUnicode_FromString(full_name.c_str()));
    // The key is the full dotted name, such as "a.b" when b is looked up in a. A null result with
    // no error means the key is absent.
    PyObject *found = PyDict_GetItemWithError(PyImport_GetModuleDict(), key.ptr());
    if (found != nullptr) return py::reinterpret_borrow<Object>(found);
    if (PyErr_Occurred()) raise_pending();
    // The package in the message is full_name up to its last dot: for "a.b.c" it is "a.b".
    PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name,
                 full_name.substr(0, full_name.rfind('.')).c_str());
    raise_pending();
}

}  // namespace

void bind(py::handle module, PyObject *name, py::handle value) {
    check(PyDict_SetItem(PyModule_GetDict(module.ptr()), name, value.ptr()));
}

Object import_module(const char *dotted_name) {
    Object name = steal(PyUnicode_FromString(dotted_name));
    Object module = import_level0(name, Py_None);
    std::string path = dotted_name;
    // For "a.b.c", start is 1 and the first part is "b", looked up under "a.b". Then start is 3,
    // end is npos, so substr takes the rest, "c", under "a.b.c". The loop stops when start becomes
    // npos.
    size_t start = path.find('.');
    while (start != std::string::npos) {
        const size_t end = path.find('.', start + 1);
        const std::string part = path.substr(start + 1, end - start - 1);
        module = attribute_or_submodule(module, path.substr(0, end), part.c_str());
        start = end;
    }
    return module;
}

std::vector<Object> import_from(const char *module_name,
                                std::initializer_list<const char *> names) {
    Object name = steal(PyUnicode_FromString(module_name));
    // A non-empty fromlist makes the import return the named module itself and imports any
    // submodules among the names.
    Object fromlist = new_list();
    for (const char *n : names) {
        Object requested = steal(PyUnicode_FromString(n));
        append(fromlist, requested);
    }
    Object module = import_level0(name, fromlist);
    std::vector<Object> values;
    for (const char *n : names) {
        // The values come back in the order the names were given.
        values.push_back(attribute_or_submodule(module, std::string(module_name) + "." + n, n));
    }
    return values;
}

}  // namespace duzer::interp
