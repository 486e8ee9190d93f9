"""The built extension modules and the build itself: what the shared libraries
export, how they refuse another interpreter, how the configure reports a
missing system part and leaves what has not changed, and how scripts/dev keeps
the project's .venv."""

import glob
import importlib
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.skipif(shutil.which("nm") is None, reason="binutils' nm is not installed")
@pytest.mark.parametrize(
    "module, entry_point",
    [("pelk.backend", "PyInit_backend"), ("pelk._rotation", "PyInit__rotation")],
)
def test_library_exports_only_its_entry_point(module, entry_point):
    path = importlib.import_module(module).__file__
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True
    ).stdout
    assert [line.split()[-1] for line in listing.splitlines() if line.strip()] == [entry_point]


LOAD_WITH_OTHER_INTERPRETER = """
import importlib.machinery, importlib.util, json, sys
path = sys.argv[1]
loader = importlib.machinery.ExtensionFileLoader("backend", path)
module_spec = importlib.util.spec_from_file_location("backend", path, loader=loader)
try:
    importlib.util.module_from_spec(module_spec)
    error = None
except ImportError as exc:
    error = str(exc)
print(json.dumps({"minor": sys.version_info[1], "version": sys.version, "error": error}))
"""


def pyenv_root():
    """Where pyenv keeps its interpreters: what `pyenv root` says, else PYENV_ROOT."""
    if shutil.which("pyenv"):
        completed = subprocess.run(["pyenv", "root"], capture_output=True, text=True)
        if completed.returncode == 0 and completed.stdout.strip():
            return completed.stdout.strip()
    return os.environ.get("PYENV_ROOT")


def other_interpreters():
    """CPython 3 interpreters on this machine other than the running one."""
    root = pyenv_root()
    found = set(glob.glob(os.path.join(root, "versions", "3.*", "bin", "python")) if root else [])
    found.update(filter(None, (shutil.which(f"python3.{minor}") for minor in range(9, 14))))
    own = os.path.realpath(sys.executable)

    def runs(path):  # a pyenv shim of a version not selected does not
        return subprocess.run([path, "-c", "pass"], capture_output=True).returncode == 0

    return sorted(path for path in found if os.path.realpath(path) != own and runs(path))


def test_other_interpreter_version_is_refused():
    # The module is built for the running interpreter; another 3.x whose C API
    # still links must be refused by the entry point, before anything else runs.
    from pelk import backend

    compiled = f"{sys.version_info[0]}.{sys.version_info[1]}"
    linked, unlinked = [], []
    for interpreter in other_interpreters():
        completed = subprocess.run(
            [interpreter, "-c", LOAD_WITH_OTHER_INTERPRETER, backend.__file__],
            capture_output=True, text=True, timeout=60,
        )
        assert completed.returncode == 0, completed.stderr
        seen = json.loads(completed.stdout.strip().splitlines()[-1])
        if seen["minor"] == sys.version_info[1]:
            continue
        if seen["error"] and "undefined symbol" in seen["error"]:
            unlinked.append(interpreter)  # its C API lacks a symbol: dlopen refuses it first
            continue
        linked.append(interpreter)
        assert seen["error"] == (
            f"Python version mismatch: module was compiled for Python {compiled}, "
            f"but the interpreter version is incompatible: {seen['version']}."
        ), interpreter
    if not linked:
        pytest.skip(
            "no second CPython 3 interpreter whose C API links with this build"
            f" (found: {', '.join(unlinked) or 'none'})"
        )


def readme_test_command():
    """The second command of the README's opening code block."""
    text = (ROOT / "README.md").read_text()
    block = text.split("```", 2)[1]
    commands = [line.split("#")[0].strip() for line in block.splitlines() if line.strip()]
    return commands[1]


@pytest.mark.skipif(shutil.which("cmake") is None, reason="cmake is not installed")
@pytest.mark.parametrize(
    "package, remedy",
    [
        ("PROJ", "apt-get install libproj-dev"),
        ("xtensor", "apt-get install libxtensor-dev"),
        ("xtensor-blas", "apt-get install libxtensor-blas-dev"),
        ("pybind11", "pip install 'pybind11>=2.13,<2.14'"),
    ],
)
def test_configure_names_what_to_install(tmp_path, package, remedy):
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    completed = subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(tmp_path), *generator,
         f"-DCMAKE_DISABLE_FIND_PACKAGE_{package}=ON", f"-DPython_EXECUTABLE={sys.executable}"],
        capture_output=True, text=True, timeout=120,
    )
    assert completed.returncode != 0
    message = " ".join(completed.stderr.split())
    assert f"(message): {package} " in message and "was not found" in message, message
    assert remedy in message, message
    assert f"`{readme_test_command()}`" in message, message


@pytest.mark.skipif(shutil.which("cmake") is None, reason="cmake is not installed")
def test_configure_again_leaves_the_linker_scripts_alone(tmp_path):
    # The modules are relinked whenever a linker script is newer than they are.
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    command = ["cmake", "-S", str(ROOT), "-B", str(tmp_path), *generator,
               f"-DPython_EXECUTABLE={sys.executable}"]
    subprocess.run(command, capture_output=True, check=True, timeout=120)
    scripts = sorted(tmp_path.glob("*.map"))
    assert [path.name for path in scripts] == ["_rotation.map", "backend.map"]
    written = [path.stat().st_mtime_ns for path in scripts]
    subprocess.run(command, capture_output=True, check=True, timeout=120)
    assert [path.stat().st_mtime_ns for path in scripts] == written


def interpreter_line(python):
    """How scripts/dev names an interpreter to people."""
    return subprocess.run(
        [str(python), "-c",
         'import platform, sys; print(f"Python {platform.python_version()} at {sys.base_prefix}")'],
        capture_output=True, text=True, check=True,
    ).stdout.strip()


@pytest.mark.skipif(shutil.which("dpkg-query") is None, reason="scripts/dev is for Debian")
def test_dev_remakes_the_venv_when_pelk_python_names_another_interpreter(tmp_path):
    own = os.path.join(sys.base_prefix, "bin", f"python{sys.version_info[0]}.{sys.version_info[1]}")
    own_line = interpreter_line(own)
    # Each by the file it runs from: a link to a pyenv shim does not run.
    others = [
        subprocess.run([path, "-c", "import sys; print(sys.executable)"], capture_output=True,
                       text=True, check=True).stdout.strip()
        for path in other_interpreters() if interpreter_line(path) != own_line
    ]
    if not others:
        pytest.skip("no second CPython 3 interpreter on this machine")
    other = others[0]
    other_line = interpreter_line(other)

    # A project of nothing but scripts/dev, with no requirements to install.
    project = tmp_path / "project"
    (project / "scripts").mkdir(parents=True)
    for name in ("dev", "requirements.py"):
        shutil.copy(ROOT / "scripts" / name, project / "scripts" / name)
    pyproject = project / "pyproject.toml"
    pyproject.write_text('[build-system]\nrequires = []\n\n[project]\nname = "empty"\n')
    venv = project / ".venv"
    subprocess.run([own, "-m", "venv", "--without-pip", str(venv)], check=True)
    digest = subprocess.run(["sha256sum", str(pyproject)], capture_output=True, text=True,
                            check=True).stdout.split()[0]
    (venv / ".pelk-requirements").write_text(digest + "\n")

    links = tmp_path / "links"
    (links / "bin").mkdir(parents=True)
    (links / "bin" / "python3").symlink_to(own)  # python3 on PATH, the default
    (links / "own").symlink_to(own)
    (links / "other").symlink_to(other)
    say = "scripts/dev: "
    steps = [
        # PELK_PYTHON, exit code, lines on stderr, .venv's interpreter afterwards
        (links / "own", 0, [], own_line),
        (None, 0, [], own_line),
        (other, 0, [
            f"{say}remaking {venv}: PELK_PYTHON={other} is {other_line}, not {own_line}",
            f"{say}making the virtual environment {venv} from {other}",
            f"{say}installing the build and test requirements into {venv}",
        ], other_line),
        (links / "other", 0, [], other_line),
        (None, 0, [
            f"{say}{venv} runs {other_line}, not python3 ({own_line}); PELK_PYTHON=python3"
            " remakes it",
        ], other_line),
        (tmp_path / "absent", 1, [f"{say}PELK_PYTHON={tmp_path / 'absent'} does not run"],
         other_line),
    ]
    for pelk_python, code, lines, after in steps:
        env = {key: value for key, value in os.environ.items() if key != "PELK_PYTHON"}
        env.update(PATH=f"{links / 'bin'}:{env['PATH']}", PIP_DISABLE_PIP_VERSION_CHECK="1")
        if pelk_python is not None:
            env["PELK_PYTHON"] = str(pelk_python)
        completed = subprocess.run(["bash", str(project / "scripts" / "dev"), "venv"], env=env,
                                   capture_output=True, text=True, timeout=300)
        assert (completed.returncode, completed.stderr.splitlines()) == (code, lines), pelk_python
        assert interpreter_line(venv / "bin" / "python") == after, pelk_python


PLAN_TOOLS = ("dirname", "ls", "grep", "sort", "tail", "head", "dpkg-query")


def ci_plan(tmp_path, path_dirs, **env):
    """The runs that .ci/python-matrix plans, on a PATH of the given
    directories and of the few tools it needs, and the lines about the others."""
    tools = tmp_path / "tools"
    tools.mkdir(exist_ok=True)
    for tool in PLAN_TOOLS:
        found = shutil.which(tool)
        if found and not (tools / tool).exists():
            (tools / tool).symlink_to(found)
    completed = subprocess.run(
        [shutil.which("bash"), str(ROOT / ".ci" / "python-matrix"), "--plan"],
        env={"PATH": ":".join([*map(str, path_dirs), str(tools)]), **env},
        capture_output=True, text=True, timeout=120,
    )
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.splitlines()


def fake_interpreter(path, version):
    """A stand-in that answers every question with its version."""
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(f"#!/bin/sh\necho {version}\n")
    path.chmod(0o755)
    return path


@pytest.mark.parametrize("found_by", ["pyenv root", "PYENV_ROOT", "PATH only"])
def test_ci_matrix_finds_pyenv_interpreters_then_those_on_path(tmp_path, found_by):
    root = tmp_path / "pyenv"
    for version in ("3.9.90", "3.12.5", "3.12.90", "3.12.99t"):
        fake_interpreter(root / "versions" / version / "bin" / "python", version)
    decoy = tmp_path / "decoy"
    fake_interpreter(decoy / "versions" / "3.12.70" / "bin" / "python", "3.12.70")
    bin_dir = tmp_path / "bin"
    fake_interpreter(bin_dir / "python3.9", "3.9.80")
    fake_interpreter(bin_dir / "python3.10", "3.10.80")
    env = {}
    if found_by == "pyenv root":
        pyenv = bin_dir / "pyenv"
        pyenv.write_text(f'#!/bin/sh\n[ "$1" = root ] && echo {root}\n')
        pyenv.chmod(0o755)
        env["PYENV_ROOT"] = str(decoy)  # what pyenv says wins
    elif found_by == "PYENV_ROOT":
        env["PYENV_ROOT"] = str(root)
    lines = [line for line in ci_plan(tmp_path, [bin_dir], **env)
             if "debian" not in line.lower()]
    if found_by == "PATH only":
        assert lines == [
            "python-matrix: CPython 3.11 not found (python3.11): skipped",
            "python-matrix: CPython 3.12 not found (python3.12): skipped",
            "python-matrix: CPython 3.13 not found (python3.13): skipped",
            f"run 3.9.80 {bin_dir}/python3.9",
            f"run 3.10.80 {bin_dir}/python3.10",
            f"run 3.9.80-numpy1 {bin_dir}/python3.9 numpy<2",
        ]
    else:
        assert lines == [
            f"python-matrix: CPython 3.11 not found ({root}/versions/3.11.*, python3.11): skipped",
            f"python-matrix: CPython 3.13 not found ({root}/versions/3.13.*, python3.13): skipped",
            f"run 3.9.90 {root}/versions/3.9.90/bin/python",
            f"run 3.10.80 {bin_dir}/python3.10",
            f"run 3.12.90 {root}/versions/3.12.90/bin/python",
            f"run 3.9.90-numpy1 {root}/versions/3.9.90/bin/python numpy<2",
        ]


def debian_python():
    """The interpreter of Debian's package python3, if it is installed."""
    if shutil.which("dpkg-query") is None:
        return None
    listing = subprocess.run(["dpkg-query", "-L", "python3-minimal"], capture_output=True,
                             text=True).stdout
    return next((line for line in listing.splitlines() if line.endswith("/bin/python3")), None)


def identity_of(python):
    return subprocess.run(
        [str(python), "-c", "import sys; print(sys.base_prefix, sys.version)"],
        capture_output=True, text=True, check=True,
    ).stdout


@pytest.mark.skipif(debian_python() is None, reason="Debian's python3 is not installed")
@pytest.mark.parametrize("main", [None, "Debian's", "a symlink to Debian's", "the running one"])
def test_ci_matrix_runs_debians_python_unless_the_main_run_did(tmp_path, main):
    debian = debian_python()
    version = subprocess.run([debian, "-c", "import platform; print(platform.python_version())"],
                             capture_output=True, text=True, check=True).stdout.strip()
    env = {}
    if main == "Debian's":
        env["PELK_CI_MAIN_PYTHON"] = debian
    elif main == "a symlink to Debian's":
        (tmp_path / "python3").symlink_to(debian)
        env["PELK_CI_MAIN_PYTHON"] = str(tmp_path / "python3")
    elif main == "the running one":
        env["PELK_CI_MAIN_PYTHON"] = sys.executable
    runs = [line for line in ci_plan(tmp_path, [], **env) if line.startswith("run ")]
    main_python = env.get("PELK_CI_MAIN_PYTHON")
    if main_python and identity_of(main_python) == identity_of(debian):
        assert runs == [f"run main-debian-{version} {main_python}"]
    else:
        assert runs == [f"run debian-{version} {debian}"]
