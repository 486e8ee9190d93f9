"""The process ends as Python says, whatever the package's daemon threads are
doing when it ends: at exit the interpreter stops each daemon thread where it
next asks for the GIL, and a thread inside a call of ours then may be in the
middle of a conversion that runs Python code, or of a first conversion."""

import signal
import sys
from collections import Counter

import pytest

from _subprocess import run_side_by_side

# Whether a thread is caught inside a call is a matter of timing: a fault
# that shows in a fifth of the runs passes all of them with odds 0.8**31 < 0.001.
RUNS = 31

# Source text: the objects and the arguments that the calls below use.
SETUP = """
import fractions, pickle, signal, threading, time
import numpy as np
import pelk
from pelk import backend
from pelk.backend import geo, proj

t = proj.epsg4326_to_epsg3857
eastnorth = proj.eastnorthmeters_at_latlon_to_epsg3857
geopose = proj.geopose_to_epsg3857
crs = proj.CRS("epsg:4326")
axes = backend.NamedAxes2(("x", "east"), ("y", "north"))
compass = geo.CompassAxes("north", "east")
swapped = geo.CompassAxes("east", "north")
rotation = pelk.Rotation2()
point = np.array([48.0, 2.0])
third = fractions.Fraction(1, 3)  # its __float__ is Python code

class Index:
    def __index__(self):
        return 1

class Array:
    def __array__(self, dtype=None, copy=None):
        return np.array([48.0, 2.0], dtype=dtype)

class Sequence:
    def __init__(self, *items):
        self.items = items
    def __len__(self):
        return len(self.items)
    def __getitem__(self, index):
        return self.items[index]

class Raises:
    # Every conversion hook raises; a refused argument's repr, in the
    # TypeError's message, is Python code too.
    def __float__(self):
        raise ArithmeticError("no float")
    def __index__(self):
        raise ArithmeticError("no index")
    def __array__(self, dtype=None, copy=None):
        raise ArithmeticError("no array")
    def __len__(self):
        return 2
    def __getitem__(self, index):
        raise ArithmeticError("no item")
    def __repr__(self):
        return "Raises()"

index, array, sequence, raises = Index(), Array(), Sequence(48.0, 2.0), Raises()
"""

# Argument kind -> call shape -> the calls of every function and method that
# take that kind in that shape. "exact": the types the fast paths take, and
# calls with no argument; "raising": the conversion or the call raises.
CALLS = {
    "exact": {
        "positional": [
            "t.transform(point)", "t.transform_inverse(point)", "t(point)",
            "t.__call__(point)", "t.transform_angle(0.5)", "t.transform_angle_inverse(0.5)",
            "eastnorth(point)", "geopose(point, 30.0)", "t.inverse()", "t.from_crs",
            "t.to_crs", "proj.Transformer('epsg:4326', 'epsg:3857')",
            "proj.Transformer(crs, crs)", "proj.CRS('epsg:4326')", "crs.get_vector('north')",
            "pickle.loads(pickle.dumps(crs))", "pickle.loads(pickle.dumps(t))",
            "backend.NamedAxes2(('x', 'east'), ('y', 'north'))", "axes[1]", "list(axes)",
            "geo.CompassAxes('north', 'east')", "compass[0]", "compass.axis1",
            "compass.axis2", "backend.NamedAxesTransformation(compass, swapped)",
            "pelk.Rotation2()", "rotation.matrix", "repr(rotation)",
        ],
        "keyword": [
            "t.transform(coords=point)", "t.transform_inverse(coords=point)",
            "t(coords=point)", "t.transform_angle(angle=0.5)",
            "t.transform_angle_inverse(angle=0.5)", "eastnorth(latlon=point)",
            "geopose(latlon=point, bearing=30.0)",
            "proj.Transformer(from_crs='epsg:4326', to_crs=crs)", "proj.CRS(desc='epsg:4326')",
            "crs.get_vector(name='north')",
            "backend.NamedAxes2(axis1=('x', 'east'), axis2=('y', 'north'))",
            "geo.CompassAxes(axis1='north', axis2='east')",
        ],
    },
    # Python's __float__ or __index__.
    "number hook": {
        "positional": [
            "t.transform_angle(third)", "t.transform_angle_inverse(third)",
            "geopose(point, third)", "t.transform_angle(index)",
            "t.transform_angle_inverse(index)", "geopose(point, index)", "axes[index]",
            "compass[index]", "backend.NamedAxes2.__getitem__(axes, index)",
        ],
        "keyword": [
            "t.transform_angle(angle=third)", "t.transform_angle_inverse(angle=third)",
            "geopose(latlon=point, bearing=third)", "t.transform_angle(angle=index)",
            "t.transform_angle_inverse(angle=index)", "geopose(latlon=point, bearing=index)",
        ],
    },
    # Python's __array__, or a sequence class's __len__ and __getitem__.
    "array hook": {
        "positional": [
            "t.transform(array)", "t.transform_inverse(array)", "t(array)",
            "t.__call__(array)", "eastnorth(array)", "geopose(array, 30.0)",
            "t.transform(sequence)", "t.transform_inverse(sequence)", "t(sequence)",
            "eastnorth(sequence)", "geopose(sequence, 30.0)",
            "backend.NamedAxes2(Sequence('x', 'east'), Sequence('y', 'north'))",
        ],
        "keyword": [
            "t.transform(coords=array)", "t.transform_inverse(coords=array)",
            "t(coords=array)", "eastnorth(latlon=array)", "geopose(latlon=array, bearing=30.0)",
            "t.transform(coords=sequence)", "t.transform_inverse(coords=sequence)",
            "t(coords=sequence)", "eastnorth(latlon=sequence)",
            "geopose(latlon=sequence, bearing=30.0)",
            "backend.NamedAxes2(axis1=Sequence('x', 'east'), axis2=Sequence('y', 'north'))",
        ],
    },
    "raising": {
        "positional": [
            "t.transform(raises)", "t(raises)", "t.transform_angle(raises)",
            "eastnorth(raises)", "geopose(point, raises)", "axes[raises]", "axes[5]",
            "backend.NamedAxes2(raises, raises)", "proj.CRS(raises)", "proj.CRS('nonsense')",
            "crs.get_vector('up')", "proj.Transformer(raises, raises)",
            "geo.CompassAxes('up', 'down')", "backend.NamedAxesTransformation(raises, axes)",
        ],
        "keyword": [
            "t.transform(coords=raises)", "t(coords=raises)",
            "t.transform_angle_inverse(angle=raises)", "eastnorth(latlon=raises)",
            "geopose(latlon=point, bearing=raises)",
            "backend.NamedAxes2(axis1=raises, axis2=('y', 'north'))", "proj.CRS(desc=raises)",
            "crs.get_vector(name='up')", "proj.Transformer(from_crs=raises, to_crs=crs)",
            "geo.CompassAxes(axis1='up', axis2='down')",
        ],
    },
}

# How the main thread ends, and the exit status Python gives for it. An
# unhandled KeyboardInterrupt ends the process by SIGINT itself.
EXIT_MODES = {
    "return": ("pass", 0),
    "sys.exit(3)": ("sys.exit(3)", 3),
    "exception": ("raise LookupError('the main thread ends')", 1),
    # Python's own handler first: a process started in the background
    # inherits SIGINT ignored.
    "SIGINT": (
        "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
        "signal.raise_signal(signal.SIGINT)\ntime.sleep(10)",
        -signal.SIGINT,
    ),
}

# Daemon threads that loop on the calls until the process ends, at least
# this many, so that the exit is likely to catch some inside a call.
THREADS = 8

LOOPS = """
CALLS = [{calls}]
RAISING = {raising}

# Made once here first, so that the threads meet no first conversion (a test
# of its own below), and checked to do what their kind says.
wrong = []
for source, call in zip({sources!r}, CALLS):
    try:
        call()
    except Exception:
        if not RAISING:
            wrong.append(source)
    else:
        if RAISING:
            wrong.append(source)
report(wrong)

go = threading.Event()

def loop(call):
    go.wait()
    while True:
        try:
            call()
        except Exception:
            pass

for i in range(max({threads}, len(CALLS))):
    threading.Thread(target=loop, args=(CALLS[i % len(CALLS)],), daemon=True).start()
go.set()
time.sleep(0.02)
{end}
"""


def assert_every_run_exits(runs, returncode):
    bad = [run for run in runs if run.returncode != returncode or "Fatal Python" in run.stderr]
    assert not bad, (
        f"{len(bad)} of {len(runs)} runs: exit status {Counter(run.returncode for run in runs)}",
        sorted({run.stderr[-300:] for run in bad}),
    )


CASES = [
    (kind, shape, mode) for kind in CALLS for shape in CALLS[kind] for mode in EXIT_MODES
]


@pytest.mark.parametrize("kind, shape, mode", CASES, ids=["-".join(case).replace(" ", "_") for case in CASES])
def test_daemon_threads_in_calls_at_exit(kind, shape, mode):
    sources = CALLS[kind][shape]
    end, returncode = EXIT_MODES[mode]
    code = SETUP + LOOPS.format(
        calls=", ".join(f"lambda: {source}" for source in sources),
        raising=kind == "raising",
        sources=sources,
        threads=THREADS,
        end=end,
    )
    runs = run_side_by_side([code] * RUNS, timeout=120)
    # Every call did what its kind says before the threads began.
    assert all(run.reports == [[]] for run in runs), (runs[0].reports, runs[0].stderr)
    assert_every_run_exits(runs, returncode)


# The first conversion of the process, made by daemon threads at exit: the
# once-only set-up of a conversion must survive the thread being stopped.
FIRST_CALLS = [
    "proj.eastnorthmeters_at_latlon_to_epsg3857(a)",
    "proj.geopose_to_epsg3857(a, 30.0)",
    "proj.epsg4326_to_epsg3857.transform(a)",
    "proj.epsg4326_to_epsg3857(coords=a)",
]


# CPython 3.10 itself ends about one such process in a hundred with SIGSEGV
# when it stops daemon threads that are just waking up: 4 of 300 runs of
# this script with `abs(1.0)` as the call and nothing imported. The table's
# threads are nearly always inside a call of ours at exit, where they wait
# instead, and have not met it there.
@pytest.mark.skipif(sys.version_info[:2] == (3, 10), reason="CPython 3.10's own crash at exit")
@pytest.mark.parametrize("call", FIRST_CALLS)
def test_first_conversion_in_daemon_threads_at_exit(call):
    code = f"""
        import threading, time
        import numpy as np
        import pelk
        from pelk.backend import proj
        a = np.array([48.0, 2.0])
        go = threading.Event()

        def loop():
            go.wait()
            while True:
                {call}

        for _ in range(8):
            threading.Thread(target=loop, daemon=True).start()
        go.set()
        time.sleep(0.001)
        """
    assert_every_run_exits(run_side_by_side([code] * RUNS, timeout=120), 0)


# A daemon thread that never leaves its call (its __float__ sleeps) is let
# go after a short wait: the exit is not held up for good. The main thread
# still calls from an atexit callback that runs after the package's.
STUCK_AT_EXIT = """
import atexit, sys, threading, time
import numpy as np

atexit.register(lambda: report(proj.epsg4326_to_epsg3857.transform(np.zeros(2)).tolist()))
import pelk
from pelk.backend import proj

entered = threading.Event()

class Stuck:
    def __float__(self):
        entered.set()
        time.sleep(1000)

threading.Thread(
    target=lambda: proj.epsg4326_to_epsg3857.transform_angle(Stuck()), daemon=True
).start()
entered.wait()
sys.exit(3)
"""


def test_a_call_that_never_returns_does_not_hold_up_the_exit():
    (run,) = run_side_by_side([STUCK_AT_EXIT], timeout=60)
    assert (run.returncode, run.reports) == (3, [[0.0, 0.0]]), run.stderr
