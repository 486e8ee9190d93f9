"""The point transforms and the geodetic functions answer every call alike,
whether the call takes their fast entry or pybind11's dispatcher.

The general way is reached by calling a function through its type's
`__call__` (its tp_call), which never takes a vectorcall entry."""

import operator
import struct

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import pelk
from pelk import backend

from _support import SubTransformer, uninitialised

proj = backend.proj
Transformer = proj.Transformer

FORWARD = proj.epsg4326_to_epsg3857


def general(function, *args, **kwargs):
    """`function` called through pybind11's dispatcher."""
    return type(function).__call__(function, *args, **kwargs)


def describe(value):
    """Everything of a result that a caller can tell apart, bits included."""
    if isinstance(value, np.ndarray):
        flags = value.flags
        return ("ndarray", type(value), value.dtype.str, value.shape, flags.c_contiguous,
                flags.writeable, flags.owndata, value.tobytes())
    if isinstance(value, pelk.ScaledRigid):
        return ("ScaledRigid", type(value), describe(value.rotation),
                describe(value.translation), struct.pack("<d", value.scale))
    return ("other", type(value), repr(value))


def outcome(call):
    try:
        return describe(call())
    except Exception as error:  # compared, not hidden
        cause = error.__cause__
        return ("raised", type(error), str(error), type(cause), str(cause))


def assert_alike(fast, slow):
    assert outcome(fast) == outcome(slow)


# --- arguments -----------------------------------------------------------------


class SubArray(np.ndarray):
    pass


class SubFloat(float):
    pass


class WithFloat:
    def __float__(self):
        return 12.5


class FloatRaises:
    def __float__(self):
        raise ZeroDivisionError("no float here")


ODD_DTYPES = ("<f8", ">f8", "<f4", ">i8", "i1", "u2", "?", "c16", "<f2")


@st.composite
def arrays(draw):
    """Arrays of every layout: dtype, byte order, shape, strides, writeability."""
    dtype = draw(st.sampled_from(("<f8",) * 4 + ODD_DTYPES))
    shape = draw(st.one_of(st.just((2,)), hnp.array_shapes(min_dims=0, max_dims=3, max_side=3)))
    array = draw(hnp.arrays(np.dtype(dtype), shape))
    layout = draw(st.sampled_from(("plain", "strided", "fortran", "readonly", "subclass")))
    if layout == "strided":
        wide = np.repeat(array, 2, axis=-1) if array.ndim else array
        array = wide[..., ::2] if array.ndim else wide
    elif layout == "fortran":
        array = np.asfortranarray(array)
    elif layout == "readonly":
        array.flags.writeable = False
    elif layout == "subclass":
        array = array.view(SubArray)
    return array


finite = st.floats(allow_nan=True, allow_infinity=True)
others = st.one_of(
    st.none(),
    finite,
    st.integers(-10**20, 10**20),
    st.booleans(),
    st.text(max_size=3),
    st.lists(st.one_of(finite, st.integers(-5, 5), st.text(max_size=1)), max_size=3),
    st.tuples(finite, finite),
    finite.map(np.float64),
    finite.map(SubFloat),
    st.sampled_from((WithFloat(), FloatRaises(), object(), FORWARD)),
)
common = hnp.arrays(np.float64, 2)  # the shape the fast entry takes
values = st.one_of(common, common, arrays(), others)
keyword_names = st.sampled_from(("coords", "latlon", "bearing", "angle", "other"))


@st.composite
def calls(draw):
    """Positional arguments, mostly as many as the call takes, and keywords."""
    count = draw(st.sampled_from((1, 1, 1, 2, 2, 0, 3)))
    args = draw(st.lists(values, min_size=count, max_size=count))
    kwargs = draw(st.dictionaries(keyword_names, values, max_size=2))
    if draw(st.booleans()):
        kwargs = {}
    return args, kwargs


SELVES = {
    "module-wide": lambda: FORWARD,
    "own": lambda: Transformer("epsg:4326", "epsg:3857"),
    "inverse": lambda: FORWARD.inverse(),
    "subclass": lambda: SubTransformer("epsg:3857", "epsg:4326"),
    "uninitialised": lambda: uninitialised(Transformer),
    "uninitialised subclass": lambda: uninitialised(SubTransformer),
    "crs": lambda: proj.CRS("epsg:4326"),
    "none": lambda: None,
    "number": lambda: 3.0,
}

examples = settings(max_examples=400, deadline=None,
                    suppress_health_check=[HealthCheck.too_slow])

# NumPy's forced cast of a complex array warns; both ways alike.
pytestmark = pytest.mark.filterwarnings("ignore:Casting complex values:Warning")


# --- the point methods -----------------------------------------------------------


@pytest.mark.parametrize("name", ["transform", "transform_inverse", "__call__"])
@examples
@given(self_kind=st.sampled_from(list(SELVES)), call=calls())
def test_point_method_alike_both_ways(name, self_kind, call):
    args, kwargs = call
    self = SELVES[self_kind]()
    function = getattr(Transformer, name)
    slow = lambda: general(function.__func__, self, *args, **kwargs)  # noqa: E731
    assert_alike(lambda: function(self, *args, **kwargs), slow)
    if isinstance(self, Transformer):
        assert_alike(lambda: getattr(self, name)(*args, **kwargs), slow)
        # The method-call path, which binds no method first.
        assert_alike(lambda: operator.methodcaller(name, *args, **kwargs)(self), slow)
    if name == "__call__" and isinstance(self, Transformer):
        assert_alike(lambda: self(*args, **kwargs), slow)


# --- the geodetic functions -----------------------------------------------------


GEODETIC = ["eastnorthmeters_at_latlon_to_epsg3857", "geopose_to_epsg3857"]


@pytest.mark.parametrize("name", GEODETIC)
@examples
@given(call=calls())
def test_geodetic_function_alike_both_ways(name, call):
    args, kwargs = call
    function = getattr(proj, name)
    assert_alike(lambda: function(*args, **kwargs), lambda: general(function, *args, **kwargs))


@pytest.mark.parametrize("name", GEODETIC)
@examples
@given(latlon=hnp.arrays(np.float64, 2), bearing=finite)
def test_geodetic_function_alike_on_its_common_shape(name, latlon, bearing):
    function = getattr(proj, name)
    args = (latlon, bearing) if name == "geopose_to_epsg3857" else (latlon,)
    assert_alike(lambda: function(*args), lambda: general(function, *args))


def raising_class(*args):
    raise LookupError("refused", len(args))


@pytest.mark.parametrize("name", GEODETIC)
@pytest.mark.parametrize(
    "replacement",
    [raising_class, lambda *args: args, None, "missing"],
    ids=["raises", "returns its arguments", "not callable", "missing"],
)
def test_geodetic_function_alike_whatever_the_package_class(monkeypatch, name, replacement):
    if replacement == "missing":
        monkeypatch.delattr(pelk, "ScaledRigid")
    else:
        monkeypatch.setattr(pelk, "ScaledRigid", replacement)
    function = getattr(proj, name)
    args = (np.array([45.0, 7.0]), 30.0)[: 2 if name == "geopose_to_epsg3857" else 1]
    assert_alike(lambda: function(*args), lambda: general(function, *args))
