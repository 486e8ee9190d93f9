"""pelk changes nothing outside its own classes, and its objects cannot be
turned into one another."""

import os
import pickle
import shutil
import subprocess
import sys
import sysconfig

import pybind11
import pytest

import pelk
from pelk import backend

from _subprocess import run_python

# How to make an instance of each bound class: the class's path from the
# package, then the constructor's arguments.
FACTORIES = {
    "NamedAxes2": ("backend.NamedAxes2", (("a", "b"), ("c", "d"))),
    "CompassAxes": ("backend.geo.CompassAxes", ("north", "east")),
    "CRS": ("backend.proj.CRS", ("epsg:4326",)),
    "Transformer": ("backend.proj.Transformer", ("epsg:4326", "epsg:3857")),
    "Rotation2": ("Rotation2", ()),
}


def bound_classes():
    """Every class that pelk's extension modules bind, by name."""
    found = {}
    for module in (pelk, backend, backend.proj, backend.geo, pelk._rotation):
        for value in vars(module).values():
            if isinstance(value, type) and type(value).__name__ == "pybind11_type":
                found[value.__name__] = value
    return found


def test_every_bound_class_has_a_factory():
    assert set(bound_classes()) == set(FACTORIES)


# --- another pybind11 module in the same process -----------------------------------

# A plain pybind11 module of the tests' own: one class, default constructor,
# pickling. It shares pybind11's registry (and so its common base) with pelk.
OTHER_SOURCE = r"""
#include <pybind11/pybind11.h>
namespace py = pybind11;
namespace {
struct Foo { int value = 7; };
}
PYBIND11_MODULE(other, m) {
  py::class_<Foo>(m, "Foo")
      .def(py::init<>())
      .def_readwrite("value", &Foo::value)
      .def(py::pickle([](const Foo& foo) { return py::make_tuple(foo.value); },
                      [](const py::tuple& state) {
                        Foo foo;
                        foo.value = state[0].cast<int>();
                        return foo;
                      }));
}
"""


@pytest.fixture(scope="session")
def other_module_dir(tmp_path_factory):
    """A directory holding the module `other`, built with pelk's compiler."""
    directory = tmp_path_factory.mktemp("other")
    source = directory / "other.cpp"
    source.write_text(OTHER_SOURCE)
    compiler = shutil.which(os.environ.get("CXX", "c++"))
    assert compiler, "no C++ compiler found"
    target = directory / ("other" + sysconfig.get_config_var("EXT_SUFFIX"))
    command = [
        compiler, "-std=c++17", "-O0", "-shared", "-fPIC", "-fvisibility=hidden",
        f"-I{pybind11.get_include()}", f"-I{sysconfig.get_paths()['include']}",
        str(source), "-o", str(target),
    ]
    subprocess.run(command, check=True, capture_output=True, timeout=300)
    return directory


IMPORT_ORDERS = {
    "other-alone": "import other",
    "other-then-pelk": "import other\nimport pelk",
    "pelk-then-other": "import pelk\nimport other",
}

# Instances of each bound class and of a Python subclass of it.
PELK_FACTORIES = "\n".join(
    f"    {name!r}: lambda: pelk.{path}(*{args!r}),\n"
    f"    {name + '-subclass'!r}: lambda: type('Sub', (pelk.{path},), {{}})(*{args!r}),"
    for name, (path, args) in FACTORIES.items()
)

# The refusals of an old pickle protocol, by the path that reaches copyreg.
OLD_PROTOCOL_CALLS = {
    "pickle-0": "lambda obj: pickle.dumps(obj, 0)",
    "pickle-1": "lambda obj: pickle.dumps(obj, 1)",
    "reduce": "lambda obj: obj.__reduce__()",
    "object-reduce": "lambda obj: object.__reduce__(obj)",
    "reduce-ex-0": "lambda obj: obj.__reduce_ex__(0)",
    "copyreg": "lambda obj: copyreg._reduce_ex(obj, 0)",
}

SCENARIO = """
import copy, copyreg, pickle
{imports}

foo = other.Foo()
foo.value = 11
calls = {{
    "copy": lambda: copy.copy(foo).value,
    "deepcopy": lambda: copy.deepcopy(foo).value,
    "new": lambda: type(other.Foo.__new__(other.Foo)).__name__,
}}
for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
    calls[f"pickle-{{protocol}}"] = lambda p=protocol: pickle.loads(pickle.dumps(foo, p)).value
result = {{"other": {{name: outcome(call) for name, call in calls.items()}}}}

if "pelk" in sys.modules:
    factories = {{
{factories}
    }}
    refusals = {{{refusals}}}
    result["shares_base"] = other.Foo.__bases__[0] is pelk.backend.NamedAxes2.__bases__[0]
    result["pelk"] = {{
        f"{{name}}/{{how}}": outcome(lambda: refuse(make()))
        for name, make in factories.items()
        for how, refuse in refusals.items()
    }}
    # A refusal keeps nothing: no instance, no reference to the common base.
    base = other.Foo.__bases__[0]
    objects = [make() for make in factories.values()]
    before = sys.getrefcount(base)
    for _ in range(200):
        for obj in objects:
            for refuse in refusals.values():
                try:
                    refuse(obj)
                except TypeError:
                    pass
    result["base_references_gained"] = sys.getrefcount(base) - before
report(result)
"""


@pytest.fixture(scope="session")
def scenarios(other_module_dir):
    """What each import order gives, run once per session."""
    refusals = " ".join(f"{how!r}: {call}," for how, call in OLD_PROTOCOL_CALLS.items())
    results = {}
    for order, imports in IMPORT_ORDERS.items():
        code = SCENARIO.format(imports=imports, factories=PELK_FACTORIES, refusals=refusals)
        completed = run_python(code, path=[other_module_dir])
        assert completed.returncode == 0, completed.stderr
        results[order] = completed.report
    return results


def test_other_module_works_alone(scenarios):
    results = dict(scenarios["other-alone"]["other"])
    assert results.pop("new") == {"returned": "str", "repr": "'Foo'"}
    assert {"copy", "deepcopy", "pickle-2"} <= set(results)
    for name, result in results.items():
        assert result == {"returned": "int", "repr": "11"}, name


@pytest.mark.parametrize("order", ["other-then-pelk", "pelk-then-other"])
def test_other_module_behaves_as_without_pelk(scenarios, order):
    assert scenarios[order]["shares_base"]
    assert scenarios[order]["other"] == scenarios["other-alone"]["other"]


@pytest.mark.parametrize("order", ["other-then-pelk", "pelk-then-other"])
def test_old_pickle_protocols_refused_with_type_error(scenarios, order):
    outcomes = scenarios[order]["pelk"]
    made = [name + suffix for name in FACTORIES for suffix in ("", "-subclass")]
    assert set(outcomes) == {f"{name}/{how}" for name in made for how in OLD_PROTOCOL_CALLS}
    for case, result in outcomes.items():
        assert result.get("raised") == "TypeError", (case, result)


@pytest.mark.parametrize("order", ["other-then-pelk", "pelk-then-other"])
def test_refusals_keep_nothing(scenarios, order):
    assert scenarios[order]["base_references_gained"] == 0


# --- __class__ assignment ----------------------------------------------------------


def make(name, cls=None):
    _, args = FACTORIES[name]
    if cls is None:
        cls = bound_classes()[name]
    return cls(*args)


def subclass(cls, suffix=""):
    # No __dict__ of its own: the layout CPython compares stays the bound class's.
    return type(f"{cls.__name__}Sub{suffix}", (cls,), {"__slots__": ()})


PAIRS = [(a, b) for a in FACTORIES for b in FACTORIES if a != b]


@pytest.mark.parametrize("source, target", PAIRS, ids=[f"{a}->{b}" for a, b in PAIRS])
def test_class_assignment_between_bound_classes_refused(source, target):
    classes = bound_classes()
    obj = make(source)
    try:
        obj.__class__ = classes[target]
    except TypeError:
        pass
    else:
        obj.__class__ = classes[source]  # back before anything uses it as the other type
        pytest.fail(f"{source} became {target}")
    assert type(obj) is classes[source]
    assert obj.__class__ is classes[source]


@pytest.mark.parametrize("name", list(FACTORIES))
def test_class_assignment_between_subclasses_of_one_bound_class_allowed(name):
    cls = bound_classes()[name]
    first, second = subclass(cls, "1"), subclass(cls, "2")
    obj = make(name, first)
    obj.__class__ = second
    assert type(obj) is second
    assert isinstance(obj, cls)
