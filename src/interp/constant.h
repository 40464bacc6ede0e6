// Objects made when the module executes and shared by every call: interned
// identifiers and texts, keyword-name tuples, numbers, and the builtins the
// calls use. Each is a namespace-scope object of the file that uses it; its
// constructor links it into one list, in declaration order, and the exec step
// makes every object on that list (`make_constants`), so no call ever creates
// one.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pytypes.h>

#include <array>
#include <cstddef>

namespace py = pybind11;

namespace duzer::interp {

class Constant {
  public:
    Constant(const Constant &) = delete;
    Constant &operator=(const Constant &) = delete;

    /// The object; NULL before the exec step has made it.
    PyObject *ptr() const noexcept { return object_; }
    operator PyObject *() const noexcept { return object_; }
    operator py::handle() const noexcept { return object_; }

  protected:
    /// Makes the object of a constant: a new reference, or NULL with an
    /// exception set.
    using Maker = PyObject *(*)(const Constant &);

    /// A constant made once, or `afresh` at every exec step.
    explicit Constant(Maker make, bool afresh) noexcept;
    ~Constant() = default;

  private:
    friend void make_constants();

    Maker make_;
    bool afresh_;
    Constant *next_ = nullptr;
    PyObject *object_ = nullptr;
};

/// A constant that `make(value)` makes from the value it keeps.
template <class Value, auto make, bool afresh = false>
class MadeFrom : public Constant {
  public:
    explicit MadeFrom(Value value) noexcept : Constant(make_object, afresh), value_(value) {}

  protected:
    const Value value_;

  private:
    static PyObject *make_object(const Constant &c) {
        return make(static_cast<const MadeFrom &>(c).value_);
    }
};

/// A str that is no identifier (a printed text, a format spec, a label),
/// interned, so that equal texts are one object.
using Text = MadeFrom<const char *, PyUnicode_InternFromString>;

/// An identifier (attribute, keyword, key or parameter name), interned.
class Identifier : public Text {
  public:
    using Text::Text;
    /// The name as UTF-8, for messages made before any object exists.
    const char *text() const noexcept { return value_; }
};

using Int = MadeFrom<long, PyLong_FromLong>;
using Float = MadeFrom<double, PyFloat_FromDouble>;

/// `(a, b)` of two ints.
PyObject *int_pair(std::array<long, 2> items);
using IntPair = MadeFrom<std::array<long, 2>, int_pair>;

/// `slice(start, None)`, the `[start:]` of a subscript.
PyObject *slice_from(long start);
using SliceFrom = MadeFrom<long, slice_from>;

/// A builtin (kept for the process), fetched from the builtins' namespace
/// afresh by every exec step; NameError when it is missing.
PyObject *fetch_builtin(const char *name);
using Builtin = MadeFrom<const char *, fetch_builtin, true>;

/// A tuple of the `n` names at `names`, interned.
PyObject *name_tuple(const char *const *names, size_t n);

/// The `N` keyword names of one call site, a tuple of the interned
/// identifiers (the very objects that `Identifier`s of the same names hold).
/// The count is part of the type, so a call passing fewer values than
/// keywords fails to build (interp/call.h).
template <size_t N>
class KeywordNames : public Constant {
  public:
    template <class... Names>
    explicit KeywordNames(const Names &...names) noexcept
        : Constant(make_object, false), names_{names...} {}

  private:
    static PyObject *make_object(const Constant &c) {
        return name_tuple(static_cast<const KeywordNames &>(c).names_, N);
    }

    const char *names_[N];
};
template <class... Names>
KeywordNames(const Names &...) -> KeywordNames<sizeof...(Names)>;

/// A name listed at its position in a signature or a layout.
struct NameAt {
    size_t position;
    const Identifier &name;
};

/// The names of a signature or a layout in position order, listed each beside
/// its position (an enumerator): a table out of order, or one with a position
/// missing, fails to build.
template <size_t N>
struct OrderedNames {
    const Identifier *names[N];

    constexpr OrderedNames(const NameAt (&table)[N]) : names{} {
        for (size_t i = 0; i < N; ++i) {
            if (table[i].position != i) throw "a name listed out of its position";
            names[i] = &table[i].name;
        }
    }
};

/// Constants that the interpreter layer itself uses, given one name each.
extern const Text kEmptyText;              ///< `""`
extern const Identifier kModuleAttribute;  ///< `__module__`
extern const Identifier kGet;              ///< `get`

/// Makes every constant not yet made and every builtin, in declaration order;
/// when one cannot be made, ends the exec step with the pending exception
/// (those made so far stay, and a later exec step goes on from there).
void make_constants();

}  // namespace duzer::interp
