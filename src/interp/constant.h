// Objects made once when the module executes and shared by every call:
// interned identifiers and texts, keyword-name tuples, numbers. Each is a
// namespace-scope object of the file that uses it; its constructor links it
// into one list, and the exec step makes every object on that list
// (`make_constants`), so no call ever creates one.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pytypes.h>

#include <cstddef>

namespace py = pybind11;

namespace duzer::interp {

/// An object of a file's namespace that links itself into a process-wide
/// list when constructed: never copied.
class Linked {
  public:
    Linked(const Linked &) = delete;
    Linked &operator=(const Linked &) = delete;

  protected:
    Linked() noexcept = default;
    ~Linked() = default;
};

class Constant : Linked {
  public:
    /// The object; NULL before the exec step has made it.
    PyObject *ptr() const noexcept { return object_; }
    operator PyObject *() const noexcept { return object_; }
    operator py::handle() const noexcept { return object_; }

  protected:
    enum class Kind { identifier, text, integer, real, int_pair, slice_from, keywords };

    Constant(Kind kind, const char *text) noexcept;
    Constant(Kind kind, long a, long b = 0) noexcept;
    explicit Constant(double value) noexcept;
    /// A tuple of the `count` names at `keywords`, which outlive the constant.
    Constant(const char *const *keywords, int count) noexcept;

    const char *text_ = nullptr;

  private:
    friend void make_constants();
    PyObject *make() const;
    void link() noexcept;

    Kind kind_;
    long a_ = 0, b_ = 0;
    double real_ = 0.0;
    const char *const *keywords_ = nullptr;
    int keyword_count_ = 0;
    Constant *next_ = nullptr;
    mutable PyObject *object_ = nullptr;
};

/// An identifier (attribute, keyword, key or parameter name), interned.
class Identifier : public Constant {
  public:
    explicit Identifier(const char *name) noexcept : Constant(Kind::identifier, name) {}
    /// The name as UTF-8, for messages made before any object exists.
    const char *text() const noexcept { return text_; }
};

/// A str that is no identifier (a printed text, a format spec, a label),
/// interned as well, so that equal texts are one object.
class Text : public Constant {
  public:
    explicit Text(const char *utf8) noexcept : Constant(Kind::text, utf8) {}
};

class Int : public Constant {
  public:
    explicit Int(long value) noexcept : Constant(Kind::integer, value) {}
};

class Float : public Constant {
  public:
    explicit Float(double value) noexcept : Constant(value) {}
};

/// `(a, b)` of two ints.
class IntPair : public Constant {
  public:
    IntPair(long a, long b) noexcept : Constant(Kind::int_pair, a, b) {}
};

/// `slice(start, None)`, the `[start:]` of a subscript.
class SliceFrom : public Constant {
  public:
    explicit SliceFrom(long start) noexcept : Constant(Kind::slice_from, start) {}
};

/// The `N` keyword names of one call site, a tuple of the interned
/// identifiers (the very objects that `Identifier`s of the same names hold).
/// The count is part of the type, so a call passing fewer values than
/// keywords fails to build (interp/call.h).
template <size_t N>
class KeywordNames : public Constant {
  public:
    template <class... Names>
    explicit KeywordNames(const Names &...names) noexcept
        : Constant(names_, static_cast<int>(N)), names_{names...} {}

  private:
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

/// Makes every constant not yet made; when one cannot be made, ends the exec
/// step with the pending exception (those made so far stay, and a later exec
/// step goes on from there).
void make_constants();

}  // namespace duzer::interp
