import shutil
import textwrap

import pytest

from pelk import backend

from _subprocess import run_python
from _support import DESCRIBE_EXCEPTION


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
            "import numpy as np\n"
            f"{block}"
            f"{DESCRIBE_EXCEPTION}\n"
            "result = None\n"
            f"{textwrap.dedent(code)}\n"
            "report(result)\n"
        )
        completed = run_python(script, path=[tmp_path])
        assert completed.returncode == 0, completed.stderr
        return completed.report

    return run
