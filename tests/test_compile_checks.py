"""Orders the compiler keeps: a signature's or a scope's names listed out of their positions, a call
site giving fewer values than keyword names, or the temporary result of one operation passed as an
operand of another (which would leave the order of evaluation to the compiler) fail to build."""

import shutil
import subprocess
import sysconfig

import pytest

from toolbox import ROOT

pybind11 = pytest.importorskip("pybind11")
COMPILER = shutil.which("c++")
pytestmark = pytest.mark.skipif(COMPILER is None, reason="no C++ compiler")

PRELUDE = """\
#include "interp/call.h"
#include "interp/function.h"
#include "interp/scope.h"
using namespace duzer::interp;
namespace probe {
extern const Identifier a, b;
struct P {
    enum Index : size_t { a, b, count };
};
const KeywordNames kKw{"x", "y"};
"""

GOOD = """\
constexpr OrderedNames<P::count> kNames{{{P::a, probe::a}, {P::b, probe::b}}};
Object keywords(Ref f, Ref u, Ref v) { return call_kw(f, kKw, u, v); }
Object named(Ref u, Ref v) { Object sum = add(u, v); return add(sum, u); }
"""

BAD = {
    "names out of order": "constexpr OrderedNames<P::count> kNames{{{P::b, probe::b}, {P::a, probe::a}}};",
    "a name missing": "constexpr OrderedNames<P::count> kNames{{{P::a, probe::a}}};",
    "fewer values than keywords": "Object keywords(Ref f, Ref u) { return call_kw(f, kKw, u); }",
    "a temporary operand": "Object nested(Ref u, Ref v) { return add(add(u, v), u); }",
}


def compiles(tmp_path, body):
    source = tmp_path / "probe.cpp"
    source.write_text(PRELUDE + body + "\n}\n")
    command = [COMPILER, "-std=c++17", "-fsyntax-only", "-fvisibility=hidden", f"-I{ROOT / 'src'}",
               f"-I{sysconfig.get_paths()['include']}", f"-I{pybind11.get_include()}", str(source)]
    return subprocess.run(command, capture_output=True, text=True).returncode == 0


def test_orders_kept_by_the_compiler(tmp_path):
    assert compiles(tmp_path, GOOD)  # the probe itself builds
    built = [case for case, body in BAD.items() if compiles(tmp_path, body)]
    assert built == []
