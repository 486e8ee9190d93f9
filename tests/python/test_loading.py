"""Loading the extension modules: a second load and a failed import fail
cleanly, leave nothing behind, and the process stays healthy."""

import os

import pytest

import pelk

from _subprocess import run_python

PACKAGE_DIR = os.path.dirname(pelk.__file__)


# Each library loaded a second time, under its own name, after the package
# has loaded it: the second load must fail alone.
SECOND_LOADS = {
    "backend": 'generic_type: type "CRS" is already registered!',
    "_rotation": 'generic_type: type "Rotation2" is already registered!',
}


@pytest.mark.parametrize("name, message", list(SECOND_LOADS.items()), ids=list(SECOND_LOADS))
def test_second_load_fails_and_leaves_the_process_healthy(name, message):
    completed = run_python(
        f"""
        import importlib
        import pelk
        second = outcome(lambda: importlib.import_module({name!r}))
        report({{
            "second": second,
            "left": sorted(key for key in sys.modules if isinstance(key, str)
                           and (key == {name!r} or key.startswith({name!r} + "."))),
            "crs": pelk.backend.proj.CRS("epsg:4326").get_vector("east").tolist(),
            "rotation": repr(pelk.backend.NamedAxesTransformation(
                pelk.backend.geo.CompassAxes("north", "east"),
                pelk.backend.geo.CompassAxes("east", "north"))),
        }})
        """,
        path=[PACKAGE_DIR],
    )
    assert completed.returncode == 0, completed.stderr
    assert completed.report == {
        "second": {"raised": "ImportError", "message": message},
        "left": [],
        "crs": [0.0, 1.0],
        "rotation": "Rotation2([[0, 1], [1, 0]])",
    }


# A sys.modules key that stands for one submodule's name and refuses to be
# compared: looking that submodule up raises inside the module body. With
# USE_FIRST, the trap first calls what the attempt has bound so far, so that
# the classes of the failed attempt are the first ones the calls meet.
IMPORT_WITH_TRAP = """
import numpy as np

def use_failed_attempt():
    proj = sys.modules["pelk.backend.proj"]
    proj.epsg4326_to_epsg3857.transform(np.array([45.0, 10.0]))
    proj.epsg4326_to_epsg3857.transform([45.0, 10.0])
    proj.geopose_to_epsg3857(np.array([45.0, 10.0]), 30.0)
    proj.Transformer(proj.CRS("epsg:4326"), "epsg:3857").inverse()(np.zeros(2))

class Trap:
    def __init__(self, name):
        self.name = name
    def __hash__(self):
        return hash(self.name)
    def __eq__(self, other):
        if other == self.name:
            if USE_FIRST:
                use_failed_attempt()
            raise LookupError("lookup of " + self.name + " refused")
        return False

def describe(exc):
    return {"type": type(exc).__name__, "message": str(exc),
            "cause": [type(exc.__cause__).__name__, str(exc.__cause__)],
            "context_is_cause": exc.__context__ is exc.__cause__}

def ours():
    return sorted(key for key in sys.modules
                  if isinstance(key, str) and key.startswith("pelk.backend"))

result = {}
if STEP is not None:
    trap = Trap("pelk.backend." + STEP)
    sys.modules[trap] = None
    try:
        import pelk
    except ImportError as error:
        result["failure"] = describe(error)
    result["left"] = ours()
    del sys.modules[trap]

import pelk
from pelk import backend
result["import"] = {
    "modules": ours(),
    "submodules": [sys.modules["pelk.backend.proj"] is backend.proj,
                   sys.modules["pelk.backend.geo"] is backend.geo],
    "crs": backend.proj.CRS("epsg:4326").get_vector("north").tolist(),
    "transform": backend.proj.Transformer("epsg:4326", "epsg:3857").transform([0.0, 0.0]).tolist(),
    "axes": backend.geo.CompassAxes("north", "east").axis2,
    "rotation": repr(backend.NamedAxesTransformation(backend.geo.CompassAxes("north", "east"),
                                                     backend.geo.CompassAxes("north", "east"))),
    "signature": backend.NamedAxes2.__init__.__doc__,
}
report(result)
"""


@pytest.fixture(scope="module")
def first_import():
    completed = run_python("STEP, USE_FIRST = None, False\n" + IMPORT_WITH_TRAP)
    assert completed.returncode == 0, completed.stderr
    return completed.report["import"]


# The step whose lookup fails, and whether the attempt's classes are used first.
FAILED_ATTEMPTS = {
    "proj": ("proj", False),
    "geo": ("geo", False),
    "geo, after calls": ("geo", True),
}


@pytest.mark.parametrize(
    "step, use_first", list(FAILED_ATTEMPTS.values()), ids=list(FAILED_ATTEMPTS)
)
def test_failed_import_leaves_nothing_and_a_retry_works_as_a_first(first_import, step, use_first):
    completed = run_python(f"STEP, USE_FIRST = {step!r}, {use_first!r}\n" + IMPORT_WITH_TRAP)
    assert completed.returncode == 0, completed.stderr
    result = completed.report
    assert result["failure"] == {
        "type": "ImportError",
        "message": "initialization failed",
        "cause": ["LookupError", f"lookup of pelk.backend.{step} refused"],
        "context_is_cause": True,
    }
    assert result["left"] == []
    assert result["import"] == first_import


# What is taken out of sys.modules before the package is imported again.
REIMPORTS = {
    "backend": ["pelk.backend"],
    "_rotation": ["pelk._rotation"],
    "package": ["pelk", "pelk.backend", "pelk._rotation"],
}


@pytest.mark.parametrize("names", list(REIMPORTS.values()), ids=list(REIMPORTS))
def test_reimport_gives_a_new_module_with_the_first_ones_objects(names):
    # As CPython re-imports a module initialised once per process: a new
    # module object holding what the first import made.
    completed = run_python(
        f"""
        import importlib
        import numpy as np
        import pelk
        first = {{name: sys.modules[name] for name in {names!r}}}
        for name in first:
            del sys.modules[name]
        importlib.import_module("pelk")
        for name in first:
            importlib.import_module(name)
        again = {{name: sys.modules[name] for name in first}}
        proj = pelk.backend.proj
        report({{
            "new": [again[name] is not first[name] for name in first],
            "same": [sorted(vars(again[name])) == sorted(vars(first[name])) and all(
                         getattr(again[name], key) is value
                         for key, value in vars(first[name]).items()
                         if not key.startswith("__"))
                     for name in first if name != "pelk"],
            "transform": proj.epsg4326_to_epsg3857.transform(np.zeros(2)).tolist(),
            "rotation": repr(pelk.backend.NamedAxesTransformation(
                pelk.backend.geo.CompassAxes("north", "east"),
                pelk.backend.geo.CompassAxes("east", "north"))),
        }})
        """
    )
    assert completed.returncode == 0, completed.stderr
    assert completed.report == {
        "new": [True] * len(names),
        "same": [True] * len([name for name in names if name != "pelk"]),
        "transform": [0.0, 0.0],
        "rotation": "Rotation2([[0, 1], [1, 0]])",
    }
