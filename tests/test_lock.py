"""The lock check that the Makefile runs after every install step, and the per-minor merge that writes the lock."""

import importlib.util

from packaging.version import Version

from toolbox import ROOT


def tool(name):
    spec = importlib.util.spec_from_file_location(name, ROOT / "tools" / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


check_lock = tool("check_lock")
lock = tool("lock")

CONSTRAINTS = """\
# generated header
torch==2.13.0
    # via -r requirements/demo.in
scipy==1.17.1+cpu
Jinja2==3.1.6  # names and versions are compared in normal form
numpy==2.4.6
# ---- pins for another interpreter, kept below the generated part
numpy==2.0.0 ; python_version < "3.0"
numpy==9.9.9 ; python_version < "3.0"
colorama==0.4.6 ; sys_platform == "win32"
"""


def test_flags_unpinned_and_moved_packages_only():
    pins = check_lock.read_pins(CONSTRAINTS)
    installed = {
        "torch": Version("2.13.0+cpu"),
        "jinja2": Version("3.1.6.0"),
        "numpy": Version("2.4.6"),
        "scipy": Version("1.17.1+cpu"),
        "duzer": Version("0.1.0"),        # the project itself
    }
    assert check_lock.problems(pins, installed) == []
    installed["torch"] = Version("2.13.0")   # the same release without the local label: PyPI's build
    assert check_lock.problems(pins, installed) == []
    installed |= {"numpy": Version("2.0.0"), "narwhals": Version("2.29.0"),
                  "torch": Version("2.14.0+cpu"), "scipy": Version("1.17.1")}
    found = check_lock.problems(pins, installed)
    assert [line.split()[0] for line in found] == ["narwhals", "numpy", "scipy", "torch"]
    assert "not pinned" in found[0] and "pins 2.4.6" in found[1]



def test_each_minor_resolution_is_pinned_for_exactly_its_minors():
    def resolution(**versions):
        return {name: (name, version) for name, version in versions.items()}

    same = resolution(numpy="2.4.6", torch="2.13.0")
    resolutions = {"3.11": same, "3.12": same, "3.13": resolution(numpy="2.4.6", torch="2.14.0"),
                   "3.14": same, "3.15": resolution(numpy="2.5.5", torch="2.15.0", extra="1.0")}
    text = "\n".join(lock.merge(resolutions)) + "\n"
    assert "numpy==2.4.6 ; python_version < \"3.15\"" in text and "extra==1.0\n" in text
    for minor, expected in resolutions.items():
        environment = {"python_version": minor, "python_full_version": minor + ".0"}
        pins = {}
        for line in text.splitlines():
            req = check_lock.Requirement(line)
            if req.marker is None or req.marker.evaluate(environment):
                pins.setdefault(req.name, []).append(str(req.specifier))
        # Each package of the minor's resolution has one pin there, at its version (a package that only other
        # minors install may keep a plain pin: the check ignores pins of packages that are not installed).
        assert {name: pins[name] for name in expected} == {name: [f"=={v}"] for name, (_, v) in expected.items()}
        assert set(lock.pins_for(text, minor)) >= {f"{name}=={v}" for name, (_, v) in expected.items()}
