"""Running Python code in a fresh interpreter, for what can only be seen there
(a process that ends badly, a first import) and for what might end the process."""

import json
import os
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

REPORT_PREFIX = "REPORT="

# Source text given to every script: `report(value)` prints `value` as JSON,
# `outcome(call)` describes what a call returned or raised.
PRELUDE = f'''
import json, sys

def report(value):
    print({REPORT_PREFIX!r} + json.dumps(value), flush=True)

def outcome(call):
    try:
        value = call()
    except BaseException as exc:
        return {{"raised": type(exc).__name__, "message": str(exc)}}
    return {{"returned": type(value).__name__, "repr": repr(value)}}
'''


class Completed:
    """A finished interpreter: exit status, its output and its reports."""

    def __init__(self, process):
        self.returncode = process.returncode
        self.stdout = process.stdout
        self.stderr = process.stderr
        self.reports = [
            json.loads(line[len(REPORT_PREFIX):])
            for line in process.stdout.splitlines()
            if line.startswith(REPORT_PREFIX)
        ]

    @property
    def report(self):
        assert len(self.reports) == 1, (self.reports, self.stderr)
        return self.reports[0]


# NumPy's BLAS pool only costs start-up time in these short scripts: with a
# thread per core, an import of NumPy took eight times the CPU.
ONE_BLAS_THREAD = {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}


def run_python(code, *, path=(), executable=sys.executable, env=None, timeout=120):
    """Runs `code` (dedented, after PRELUDE) with `path` put first on sys.path,
    in the environment `env` (default: this one's), with one BLAS thread."""
    script = PRELUDE + f"sys.path[:0] = {[str(p) for p in path]!r}\n" + textwrap.dedent(code)
    env = dict(env if env is not None else os.environ, **ONE_BLAS_THREAD)
    process = subprocess.run(
        [executable, "-c", script], capture_output=True, text=True, env=env, timeout=timeout
    )
    return Completed(process)


def run_side_by_side(codes, **kwargs):
    """run_python on each of `codes`, as many at a time as there are cores."""
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        return list(pool.map(lambda code: run_python(code, **kwargs), codes))
