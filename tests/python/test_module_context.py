"""Python-made CRSs and transformers live in the module-wide context.

A new PROJ context starts as a copy of PROJ's default context, log level
included, and keeps its level afterwards. The module-wide context is made at
import: when the default context's level is raised after the import (through
PROJ's own C API), a failure in the module-wide context stays quiet, while a
failure in any context made later would log on standard error. Each case
runs in a fresh interpreter, once with the level raised after the import (the
case must stay silent) and once with it raised before (the same case must
log, which shows that it reaches PROJ's log at all).
"""

import ctypes
import ctypes.util
import os
import textwrap

import pytest

from _subprocess import run_python

LIBPROJ = ctypes.util.find_library("proj")

SCRIPT = textwrap.dedent(
    """
    import ctypes, pickle

    PJ_LOG_TRACE = 3
    libproj = ctypes.CDLL(LIBPROJ)
    libproj.proj_log_level.argtypes = [ctypes.c_void_p, ctypes.c_int]

    def log_everything():
        # A null context is PROJ's default context.
        libproj.proj_log_level(None, PJ_LOG_TRACE)

    if WHEN == "before":
        log_everything()
    from pelk import backend

    proj = backend.proj
    ENG = ('ENGCRS["local",EDATUM["site"],CS[Cartesian,2],'
           'AXIS["x",east,LENGTHUNIT["metre",1]],AXIS["y",north,LENGTHUNIT["metre",1]],'
           'USAGE[SCOPE["test"],BBOX[-10,-10,10,10]]]')

    def unpickled_crs():
        data = pickle.dumps(proj.CRS("epsg:4326"))
        pickle.loads(data.replace(b"epsg:4326", b"nonsense!"))

    def unpickled_transformer():
        # What unpickling does: __new__, then __setstate__ with the state.
        t = proj.Transformer.__new__(proj.Transformer)
        t.__setstate__((proj.CRS(ENG), proj.CRS("epsg:3857")))

    CASES = {
        "crs": lambda: proj.CRS("nonsense"),
        "unpickled_crs": unpickled_crs,
        "transformer_from_descriptions": lambda: proj.Transformer("nonsense", "epsg:3857"),
        "transformer_target_description": lambda: proj.Transformer(
            proj.CRS("epsg:4326"), "nonsense"),
        "transformer_source_description": lambda: proj.Transformer(
            "nonsense", proj.CRS("epsg:3857")),
        "transformer_from_crs_objects": lambda: proj.Transformer(
            proj.CRS(ENG), proj.CRS("epsg:3857")),
        "unpickled_transformer": unpickled_transformer,
    }

    if WHEN == "after":
        log_everything()
    case = CASES[CASE]
    sys.stderr.write("== start\\n")
    sys.stderr.flush()
    try:
        case()
    except RuntimeError:
        print("raised")
    """
)

CASES = [
    "crs",
    "unpickled_crs",
    "transformer_from_descriptions",
    "transformer_target_description",
    "transformer_source_description",
    "transformer_from_crs_objects",
    "unpickled_transformer",
]


def run_case(case, raised):
    env = dict(os.environ, PROJ_DEBUG="0")
    result = run_python(
        f"CASE, WHEN, LIBPROJ = {case!r}, {raised!r}, {LIBPROJ!r}\n" + SCRIPT, env=env
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "raised"
    # What PROJ logged during the case itself.
    return result.stderr.split("== start\n", 1)[1]


@pytest.mark.skipif(LIBPROJ is None, reason="libproj not found by ctypes")
@pytest.mark.parametrize("case", CASES)
def test_failure_logs_as_the_context_made_at_import(case):
    assert run_case(case, "after") == ""
    assert run_case(case, "before") != ""
