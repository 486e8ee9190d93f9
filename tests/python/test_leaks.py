"""Every public call path gives back all it takes: over many calls the
interpreter's count of allocated blocks stays flat, so a reference dropped on
any path (one a call) shows as growth in proportion to the calls."""

import pytest

from _subprocess import run_side_by_side

CALLS = 100_000
WARM_UP = 2_000
# What caches and free lists may still settle on after the warm-up: fixed,
# far below the one block a call of a leak.
SLACK = 200

SETUP = """
import gc, pickle
import numpy as np
import pelk
from pelk import backend
from pelk.backend import geo, proj

class SubArray(np.ndarray):
    pass

class SubFloat(float):
    pass

class SubTransformer(proj.Transformer):
    pass

t = proj.epsg4326_to_epsg3857
sub_t = SubTransformer("epsg:4326", "epsg:3857")
eastnorth = proj.eastnorthmeters_at_latlon_to_epsg3857
geopose = proj.geopose_to_epsg3857
crs = proj.CRS("epsg:4326")
axes = backend.NamedAxes2(("x", "east"), ("y", "north"))
compass = geo.CompassAxes("north", "east")
swapped = geo.CompassAxes("east", "north")
point = np.array([48.0, 2.0])
sub_point = point.view(SubArray)

def general(function, *args, **kwargs):
    # pybind11's dispatcher, never the fast entry
    return type(function).__call__(function, *args, **kwargs)
"""

# Each path: the call, and whether it raises.
PATHS = {
    # the fast entries: exact float64 ndarray of shape (2,), exact float, exact instance
    "transform": ("t.transform(point)", False),
    "transform_inverse": ("t.transform_inverse(point)", False),
    "instance call": ("t(point)", False),
    "__call__": ("t.__call__(point)", False),
    "transform_angle": ("t.transform_angle(0.5)", False),
    "transform_angle_inverse": ("t.transform_angle_inverse(0.5)", False),
    "eastnorthmeters": ("eastnorth(point)", False),
    "geopose": ("geopose(point, 30.0)", False),
    # the general way: other argument types, subclasses, keywords, the dispatcher
    "transform list": ("t.transform([48.0, 2.0])", False),
    "transform subclass array": ("t.transform(sub_point)", False),
    "transform keyword": ("t.transform(coords=point)", False),
    "transform_inverse keyword list": ("t.transform_inverse(coords=[1.0, 2.0])", False),
    "instance call keyword": ("t(coords=point)", False),
    "subclass instance transform": ("sub_t.transform(point)", False),
    "transform dispatcher": ("general(proj.Transformer.transform, t, point)", False),
    "transform_angle int": ("t.transform_angle(1)", False),
    "transform_angle subclass float": ("t.transform_angle(SubFloat(0.5))", False),
    "transform_angle_inverse keyword": ("t.transform_angle_inverse(angle=0.5)", False),
    "eastnorthmeters list": ("eastnorth([48.0, 2.0])", False),
    "eastnorthmeters keyword": ("eastnorth(latlon=point)", False),
    "eastnorthmeters dispatcher": ("general(eastnorth, point)", False),
    "geopose int": ("geopose(point, 30)", False),
    "geopose keyword": ("geopose(latlon=point, bearing=30.0)", False),
    "geopose dispatcher": ("general(geopose, point, 30.0)", False),
    # the rest of the interface
    "inverse": ("t.inverse()", False),
    "from_crs": ("t.from_crs", False),
    "to_crs": ("t.to_crs", False),
    "Transformer": ("proj.Transformer(crs, 'epsg:3857')", False),
    "CRS": ("proj.CRS('epsg:4326')", False),
    "CRS keyword": ("proj.CRS(desc='epsg:3857')", False),
    "get_vector": ("crs.get_vector('north')", False),
    "get_vector keyword": ("crs.get_vector(name='east')", False),
    "NamedAxes2": ("backend.NamedAxes2(('x', 'east'), ('y', 'north'))", False),
    "NamedAxes2 keyword lists": ("backend.NamedAxes2(axis1=['x', 'east'], axis2=['y', 'north'])", False),
    "NamedAxes2 __getitem__": ("axes[1]", False),
    "iteration": ("list(axes)", False),
    "CompassAxes": ("geo.CompassAxes('north', 'east')", False),
    "CompassAxes keyword": ("geo.CompassAxes(axis1='north', axis2='east')", False),
    "CompassAxes __getitem__": ("compass[0]", False),
    "CompassAxes axis1": ("compass.axis1", False),
    "NamedAxesTransformation": ("backend.NamedAxesTransformation(compass, swapped)", False),
    "Rotation2": ("pelk.Rotation2().matrix", False),
    "pickle CRS": ("pickle.loads(pickle.dumps(crs))", False),
    "pickle Transformer": ("pickle.loads(pickle.dumps(t))", False),
    # errors raised on the way
    "transform refused": ("t.transform('x')", True),
    "transform wrong shape": ("t.transform(np.zeros(3))", True),
    "transform_angle refused": ("t.transform_angle(angle='x')", True),
    "geopose refused": ("geopose(point, None)", True),
    "__getitem__ out of range": ("axes[2]", True),
    "get_vector unknown": ("crs.get_vector('up')", True),
}

LOOP = """
CALL = lambda: {call}
RAISES = {raises!r}

def run(count):
    wrong = 0
    for _ in range(count):
        try:
            CALL()
        except Exception:
            wrong += not RAISES
        else:
            wrong += RAISES
    return wrong

wrong = run({warm_up})
gc.collect()
before = sys.getallocatedblocks()
wrong += run({calls})
gc.collect()
report({{"growth": sys.getallocatedblocks() - before, "wrong": wrong}})
"""


@pytest.fixture(scope="module")
def growth():
    """Each path's growth in allocated blocks, each in an interpreter of its own."""
    codes = [
        SETUP + LOOP.format(call=call, raises=raises, warm_up=WARM_UP, calls=CALLS)
        for call, raises in PATHS.values()
    ]
    runs = run_side_by_side(codes, timeout=300)
    return dict(zip(PATHS, runs))


@pytest.mark.parametrize("path", PATHS)
def test_call_path_allocates_no_lasting_block(growth, path):
    run = growth[path]
    assert run.returncode == 0, run.stderr
    assert run.report["wrong"] == 0, "calls that did not raise or return as expected"
    assert run.report["growth"] <= SLACK, run.report
