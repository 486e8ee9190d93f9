import json
import shutil
import textwrap

import pytest

from pelk import backend

from _support import DESCRIBE_EXCEPTION, run_python


@pytest.fixture
def proj():
    return backend.proj


@pytest.fixture
def crs4326(proj):
    return proj.CRS("epsg:4326")


@pytest.fixture
def crs3857(proj):
    return proj.CRS("epsg:3857")


@pytest.fixture
def transformer(proj):
    return proj.Transformer("epsg:4326", "epsg:3857")


@pytest.fixture
def run_isolated():
    """Run code in a fresh interpreter, for calls that might end the process;
    returns the completed process (the code prints what it found)."""

    def run(code):
        return run_python(textwrap.dedent(code))

    return run


@pytest.fixture
def run_standalone(tmp_path):
    """Run code in a fresh interpreter that sees the extension as the
    top-level module `backend` (copied into tmp_path), with the package
    `pelk` blocked unless `import_package_first` is set.

    The code may use `sys`, `np`, `json` and `describe(exc)`; it reports by
    assigning a JSON-serialisable value to the global `result`.
    """
    shutil.copy(backend.__file__, tmp_path)

    def run(code, *, import_package_first=False):
        block = "import pelk\n" if import_package_first else "sys.modules['pelk'] = None\n"
        script = (
            "import json, sys\n"
            "import numpy as np\n"
            f"{block}"
            f"sys.path.insert(0, {str(tmp_path)!r})\n"
            f"{DESCRIBE_EXCEPTION}\n"
            "result = None\n"
            f"{textwrap.dedent(code)}\n"
            "print('RESULT=' + json.dumps(result))\n"
        )
        completed = run_python(script)
        assert completed.returncode == 0, completed.stderr
        lines = [line for line in completed.stdout.splitlines() if line.startswith("RESULT=")]
        assert lines, completed.stdout
        return json.loads(lines[-1][len("RESULT="):])

    return run
