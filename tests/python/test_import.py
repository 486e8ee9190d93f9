import os
import shutil

import pytest

import pelk

from _subprocess import run_python


def test_failure_of_the_module_wide_objects_is_an_import_error(tmp_path):
    # Without PROJ's database "epsg:3857" cannot resolve: the import must fail
    # with the CRS error, and a second attempt must fail the same way.
    script = """
messages = []
for _ in range(2):
    try:
        import pelk.backend
    except ImportError as error:
        messages.append(str(error))
    sys.modules.pop("pelk", None)
    sys.modules.pop("pelk.backend", None)
report(messages)
"""
    env = dict(os.environ, PROJ_DATA=str(tmp_path), PROJ_LIB=str(tmp_path))
    completed = run_python(script, env=env)
    assert completed.returncode == 0, completed.stderr
    messages = completed.report
    assert len(messages) == 2
    for message in messages:
        assert message.startswith("Failed to create CRS.\nReason: ")
        assert message != "Failed to create CRS.\nReason: "


SUB_INTERPRETER_REFUSAL = "pelk supports only the main interpreter, not a sub-interpreter"

# The modules whose entry points refuse sub-interpreters, each with a use of it.
MODULES = {
    "pelk": "pelk.backend.proj.epsg4326_to_epsg3857.transform(np.zeros(2)).tolist()",
    "backend": "backend.proj.epsg4326_to_epsg3857.transform(np.zeros(2)).tolist()",
    "_rotation": "_rotation.Rotation2().matrix.tolist()",
}
USES = {"pelk": [0.0, 0.0], "backend": [0.0, 0.0], "_rotation": [[1.0, 0.0], [0.0, 1.0]]}


def run_sub_interpreter_first(module, directory, *, sub_first, main_then):
    """Runs a script in which a legacy sub-interpreter runs `sub_first`, then
    is the first to import `module` (its own copy in `directory`, unless it
    is the package) and reports the outcome; the main interpreter then runs
    `main_then`. Skips the test where the interpreter offers no
    sub-interpreters or NumPy refuses to load in one."""
    if module != "pelk":
        shutil.copy(getattr(pelk, module).__file__, directory)
    path = [] if module == "pelk" else [str(directory)]
    sub = f"""
import json, sys
sys.path[:0] = {path!r}
try:
    {sub_first}
except Exception as error:
    outcome = ["skip", "NumPy in a sub-interpreter: " + repr(error)]
else:
    try:
        import {module}
    except ImportError as error:
        outcome = ["ImportError", str(error)]
    else:
        outcome = ["imported"]
print("REPORT=" + json.dumps(outcome), flush=True)
"""
    completed = run_python(
        f"""
        try:
            from _testcapi import run_in_subinterp
        except ImportError as error:
            report(["skip", repr(error)])
            sys.exit(0)
        sys.path[:0] = {path!r}
        run_in_subinterp({sub!r})
        {main_then}
        """,
        timeout=60,
    )
    if completed.reports and completed.reports[0][0] == "skip":
        pytest.skip(completed.reports[0][1])
    assert completed.returncode == 0, completed.stderr
    return completed.reports


@pytest.mark.parametrize("module", MODULES)
def test_a_sub_interpreter_importing_first_is_refused(tmp_path, module):
    # pybind11's one-time set-up would take the sub-interpreter's thread
    # state: the first array conversion then hung or crashed.
    reports = run_sub_interpreter_first(
        module, tmp_path, sub_first="import numpy", main_then="report('main')"
    )
    assert reports == [["ImportError", SUB_INTERPRETER_REFUSAL], "main"]


@pytest.mark.parametrize("module", MODULES)
def test_the_main_interpreter_imports_after_a_refused_sub_interpreter(tmp_path, module):
    # No NumPy in the sub-interpreter: NumPy loads once per process.
    main_then = f"import numpy as np; import {module}; report({MODULES[module]})"
    reports = run_sub_interpreter_first(module, tmp_path, sub_first="pass", main_then=main_then)
    assert reports == [["ImportError", SUB_INTERPRETER_REFUSAL], USES[module]]
