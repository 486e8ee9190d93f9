import os
import shutil
import subprocess
import textwrap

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

# Each module a sub-interpreter may reach: the extension modules it loads (a
# copy of its own, top-level, for all but the package); what a sub-interpreter
# that got the module through would call (a use, then a call that raises
# inside a binding: neither needs NumPy, which may refuse the sub-interpreter);
# and a use in the main interpreter with its result.
MODULES = {
    "pelk": (
        ["pelk._rotation", "pelk.backend"],
        "pelk.backend.proj.epsg4326_to_epsg3857.transform_angle(0.5)",
        "pelk.backend.proj.CRS('nonsense')",
        "pelk.backend.proj.epsg4326_to_epsg3857.transform(np.zeros(2)).tolist()",
        [0.0, 0.0],
    ),
    "backend": (
        ["backend"],
        "backend.proj.epsg4326_to_epsg3857.transform_angle(0.5)",
        # The package is blocked: pelk.ScaledRigid is missing.
        "backend.proj.geopose_to_epsg3857([0.0, 0.0], 0.0)",
        "backend.proj.epsg4326_to_epsg3857.transform(np.zeros(2)).tolist()",
        [0.0, 0.0],
    ),
    "_rotation": (
        ["_rotation"],
        "repr(_rotation.Rotation2())",
        "_rotation.Rotation2(1)",
        "_rotation.Rotation2().matrix.tolist()",
        [[1.0, 0.0], [0.0, 1.0]],
    ),
}

# How a script starts a sub-interpreter and runs the source text `SUB` in
# it, or reports why it cannot and ends.
SUB_INTERPRETERS = {
    "legacy": """
        try:
            from _testcapi import run_in_subinterp
        except ImportError as error:
            report(["skip", repr(error)])
            sys.exit(0)
        run_sub = lambda: run_in_subinterp(SUB)
        """,
    "isolated": """
        if sys.version_info < (3, 12):
            report(["skip", "no isolated sub-interpreter before 3.12"])
            sys.exit(0)
        try:
            import _interpreters
        except ImportError:
            try:
                import _xxsubinterpreters as _interpreters
            except ImportError as error:
                report(["skip", repr(error)])
                sys.exit(0)
            create = lambda: _interpreters.create(isolated=True)
            run = _interpreters.run_string
        else:
            create = lambda: _interpreters.create("isolated")
            run = _interpreters.exec
        def run_sub():
            interpreter = create()
            run(interpreter, SUB)
            _interpreters.destroy(interpreter)
        """,
}

# The sub-interpreter's script: NumPy first or not, then the import, and a use
# and a raising call of whatever module it got. It reports the outcomes and
# the extension modules it is left with.
SUB_SCRIPT = """
import json, sys
sys.path[:0] = {path!r}
{block}
outcome = {{}}
if {numpy_first!r}:
    try:
        import numpy
    except Exception as error:
        outcome["numpy"] = [type(error).__name__, str(error)]
try:
    import {module}
except Exception as error:
    outcome["import"] = [type(error).__name__, str(error)]
else:
    outcome["import"] = ["imported"]
    for key, call in (("use", lambda: {use}), ("raising call", lambda: {raising})):
        try:
            outcome[key] = ["returned", repr(call())]
        except Exception as error:
            outcome[key] = [type(error).__name__, str(error)]
outcome["left"] = sorted(name for name in {extensions!r} if sys.modules.get(name) is not None)
print("REPORT=" + json.dumps(outcome), flush=True)
"""

SUB_CASES = [
    (way, order, numpy_first, module)
    for way in SUB_INTERPRETERS
    for order in ("sub-interpreter first", "main first")
    for numpy_first in (False, True)
    for module in MODULES
]


@pytest.mark.parametrize(
    "way, order, numpy_first, module",
    SUB_CASES,
    ids=[
        f"{way}-{order.replace(' ', '_')}-{'numpy' if numpy_first else 'no_numpy'}-{module}"
        for way, order, numpy_first, module in SUB_CASES
    ],
)
def test_a_sub_interpreter_is_refused_and_main_goes_on(tmp_path, way, order, numpy_first, module):
    # pybind11's one-time set-up would take the sub-interpreter's thread
    # state, and a module the sub-interpreter gets runs on the main one's:
    # the first array conversion or Python error then hung or crashed.
    extensions, use, raising, main_use, used = MODULES[module]
    if module != "pelk":
        shutil.copy(getattr(pelk, module).__file__, tmp_path)
    path = [] if module == "pelk" else [str(tmp_path)]
    block = "" if module == "pelk" else "sys.modules['pelk'] = None"
    sub = SUB_SCRIPT.format(path=path, block=block, numpy_first=numpy_first, module=module,
                            use=use, raising=raising, extensions=extensions)
    main = f"""
        try:
            import numpy as np
        except Exception as error:  # NumPy's own refusal, whatever its type
            report(["main", "no NumPy: " + str(error)])
        else:
            import {module}
            report(["main", {main_use}])
        """
    script = (
        f"SUB = {sub!r}\n"
        + textwrap.dedent(SUB_INTERPRETERS[way])
        + f"sys.path[:0] = {path!r}\n{block}\n"
        + (textwrap.dedent(main) if order == "main first" else "")
        + "run_sub()\n"
        + textwrap.dedent(main)
    )
    try:
        completed = run_python(script, timeout=20)
    except subprocess.TimeoutExpired:
        pytest.fail("the process hung")
    reports = completed.reports
    if reports and isinstance(reports[0], list) and reports[0][0] == "skip":
        pytest.skip(reports[0][1])
    assert completed.returncode == 0, (reports, completed.stderr[-2000:])
    assert len(reports) >= 2 and isinstance(reports[-2], dict), (reports, completed.stderr)
    sub_outcome = reports[-2]
    main_after = reports[-1]
    if order == "main first":
        assert reports == [["main", used], sub_outcome, main_after]
    elif numpy_first and "numpy" not in sub_outcome:
        # NumPy loads once per process: it may then be the sub-interpreter's.
        if main_after[1] != used:
            assert main_after[1].startswith("no NumPy: "), main_after
            main_after = ["main", used]
    assert main_after == ["main", used]
    refusals = [SUB_INTERPRETER_REFUSAL] + [
        f"module {name} does not support loading in subinterpreters" for name in extensions
    ]
    assert sub_outcome["import"][0] == "ImportError", sub_outcome
    assert sub_outcome["import"][1] in refusals, sub_outcome
    assert sub_outcome["left"] == [], sub_outcome
    # NumPy may refuse a sub-interpreter first: the case records that.
    assert set(sub_outcome) <= {"numpy", "import", "left"}, sub_outcome
