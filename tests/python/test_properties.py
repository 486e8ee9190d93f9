"""Property-based tests of the Python surface of pelk.backend with arbitrary inputs.

Every call must either give a result of the right type and shape or raise one
of the documented exceptions, and must leave its arguments as they were.
The expected outcome of each call is worked out independently by a small
Python model of the conversion rules and of the algorithms behind the call.
"""

import copy
import math
import pickle
import textwrap
import warnings
from collections import namedtuple

import numpy as np
import pytest
from hypothesis import HealthCheck, assume, event, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import pelk
from pelk import backend

from _support import (
    NOT_INITIALISED,
    SubCRS,
    SubNamedAxes,
    SubTransformer,
    assert_fresh_float64,
    assert_not_initialised,
    uninitialised,
)
from _subprocess import run_python

NamedAxes2 = backend.NamedAxes2
NamedAxesTransformation = backend.NamedAxesTransformation
CompassAxes = backend.geo.CompassAxes
proj = backend.proj
CRS = proj.CRS
Transformer = proj.Transformer

# Taken at import, before any test may rebind the attributes.
FORWARD = proj.epsg4326_to_epsg3857
BACKWARD = proj.epsg3857_to_epsg4326
GLOBAL_TRANSFORMERS = (FORWARD, BACKWARD)

COMPASS = ("north", "south", "east", "west")
OPPOSITE = {"north": "south", "south": "north", "east": "west", "west": "east"}
PERPENDICULAR = {
    "north": ("east", "west"),
    "south": ("east", "west"),
    "east": ("north", "south"),
    "west": ("north", "south"),
}
CAST_PREFIX = "Unable to cast Python instance of type "
CRS_FAILURES = (
    "Failed to create CRS.",
    "Failed to acquire cs via proj_crs_get_coordinate_system",
    "Failed to get axis num via proj_cs_get_axis_count",
    "Expected number of axes 2, got ",
    "Failed to get axis info via proj_cs_get_axis_info",
    "Failed to get area-of-use.",
)
TRANSFORMER_FAILURE = "Failed to create Transformer."
INVALID_DIRECTION = "Got invalid compass direction "


def examples(count):
    return settings(
        max_examples=count,
        deadline=None,
        suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much],
    )


# --- models of the conversions ------------------------------------------------


def native_string(value):
    """The bytes that the string conversion hands on, or None if it refuses value."""
    if isinstance(value, str):
        try:
            return value.encode("utf-8")
        except UnicodeEncodeError:
            return None
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    return None


def utf8(raw):
    """raw read back as a str, or None when it is not UTF-8."""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return None


def is_sequence(value):
    return not isinstance(value, dict) and hasattr(type(value), "__getitem__")


def native_axis(value):
    """The pair of byte strings an axis argument converts to, or None."""
    if not is_sequence(value) or len(value) != 2:
        return None
    first = native_string(value[0])
    if first is None:
        return None
    second = native_string(value[1])
    if second is None:
        return None
    return (first, second)


def native_point(value):
    """The float64 array of shape (2,) that a point argument converts to, or None."""
    try:
        array = np.array(value, dtype=np.float64)
    except Exception:
        return None
    return array if array.shape == (2,) else None


def native_double(value):
    """The double that a float argument converts to, or None."""
    if isinstance(value, (str, bytes, bytearray)):
        return None
    try:
        return float(value)
    except Exception:
        return None


def native_index(value):
    """The std::size_t an index converts to, or None (exact ints and __index__ only)."""
    if isinstance(value, (float, np.floating)):
        return None
    number = int(value.__index__())
    return number if 0 <= number < 2**64 else None


def assert_value_error_text(exc, raw_message):
    """exc reports raw_message: shown as a C string, decoded as UTF-8 with the
    bytes that do not decode escaped."""
    text = raw_message.split(b"\0", 1)[0].decode("utf-8", "backslashreplace")
    assert type(exc) is ValueError
    assert exc.args == (text,)


def fingerprint(value):
    """Enough of value to tell whether a call changed it."""
    if isinstance(value, np.ndarray):
        data = repr(value.tolist()) if value.dtype == object else value.tobytes()
        return ("array", value.dtype.str, value.shape, value.strides, value.flags.writeable, data)
    if isinstance(value, (list, tuple)):
        return (type(value), tuple(fingerprint(item) for item in value))
    if isinstance(value, float):
        return ("float", repr(value), math.copysign(1.0, value))
    if isinstance(value, (bytearray, dict, set)):
        return (type(value), repr(value))
    return (type(value), id(value))


def quietly(call, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call(*args, **kwargs)


def same_angle(result, expected):
    """Equal angles, where the sign of a zero entry may turn pi into -pi."""
    if math.isnan(expected):
        return math.isnan(result)
    return result == expected or abs(result) == abs(expected) == math.pi


def carried_angle(matrix, angle):
    """atan2 of the first column of matrix times the rotation matrix of angle."""
    if not math.isfinite(angle):
        return math.nan
    c, s = math.cos(angle), math.sin(angle)
    x = matrix[0][0] * c + matrix[0][1] * s
    y = matrix[1][0] * c + matrix[1][1] * s
    return math.atan2(y, x)


def is_signed_permutation(matrix):
    """One non-zero entry in each row and each column: the angle transforms
    carry a direction only then."""
    return all(sum(v != 0.0 for v in line) == 1 for line in list(matrix) + list(zip(*matrix)))


def assert_angles_refused(transformer):
    for method in (transformer.transform_angle, transformer.transform_angle_inverse):
        with pytest.raises(ValueError) as excinfo:
            method(0.5)
        assert str(excinfo.value) == "Named axes do not correspond"


def swap_matrix():
    return [[0.0, 1.0], [1.0, 0.0]]


# Unit vectors of the compass directions on a map (x east, y north).
ON_THE_MAP = {"east": (1.0, 0.0), "west": (-1.0, 0.0), "north": (0.0, 1.0), "south": (0.0, -1.0)}


def compass_matrix(source, target):
    """The axes transformation between compass axes given by their directions,
    read off a map: entry (j, i) is the cosine between target axis j and source
    axis i. None when the two do not lie on the same lines (an axis of one has
    no parallel axis in the other)."""

    def lines(directions):
        return {frozenset((d, OPPOSITE[d])) for d in directions}

    if lines(source) != lines(target):
        return None
    return [
        [ON_THE_MAP[t][0] * ON_THE_MAP[s][0] + ON_THE_MAP[t][1] * ON_THE_MAP[s][1] for s in source]
        for t in target
    ]


def named_matrix(source, target):
    """The axes transformation between two namings (pairs of names), from what
    its entries mean: +1 where a target axis is the source axis, -1 where it is
    that axis reversed, 0 otherwise. None when they do not correspond: a target
    axis carries the positive name of a source axis without being that axis or
    its reverse, or an axis of either naming has no counterpart in the other."""

    def relation(source_axis, target_axis):
        if target_axis == source_axis:
            return 1.0
        if target_axis == source_axis[::-1]:
            return -1.0
        return 0.0

    if any(s[0] in t and relation(s, t) == 0.0 for s in source for t in target):
        return None
    matrix = [[relation(s, t) for s in source] for t in target]
    if not all(any(row) for row in matrix) or not all(any(column) for column in zip(*matrix)):
        return None
    return matrix


def compass_naming(d1, d2):
    return ((d1, OPPOSITE[d1]), (d2, OPPOSITE[d2]))


def reference_vector(naming, name):
    """get_vector of a naming: the first axis, positive name first, that matches."""
    for i in range(2):
        if naming[i][0] == name:
            return [1.0 if k == i else 0.0 for k in range(2)]
        if naming[i][1] == name:
            return [-1.0 if k == i else 0.0 for k in range(2)]
    return None


def is_initialised(obj):
    try:
        obj.__getstate__()
    except TypeError as exc:
        assert str(exc).endswith(NOT_INITIALISED)
        return False
    except UnicodeDecodeError:
        pass
    return True


# --- CRS descriptions whose axes are known ------------------------------------

MERCATOR = (
    'PROJCRS["m",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",'
    'ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]]],'
    'PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]]],'
    'CONVERSION["pm",METHOD["Popular Visualisation Pseudo Mercator",ID["EPSG",1024]],'
    'PARAMETER["Latitude of natural origin",0,ANGLEUNIT["degree",0.0174532925199433]],'
    'PARAMETER["Longitude of natural origin",0,ANGLEUNIT["degree",0.0174532925199433]],'
    'PARAMETER["False easting",0,LENGTHUNIT["metre",1]],'
    'PARAMETER["False northing",0,LENGTHUNIT["metre",1]]],'
    'CS[Cartesian,2],AXIS["a",{},LENGTHUNIT["metre",1]],AXIS["b",{},LENGTHUNIT["metre",1]],'
    'USAGE[SCOPE["s"],BBOX[-85,-180,85,180]]]'
)
# Axis directions PROJ writes in WKT that are not compass directions.
OTHER_DIRECTIONS = (
    "up", "down", "northNorthEast", "southWest", "future", "geocentricX",
    "displayRight", "forward", "columnPositive",
)


def mercator(d1, d2):
    return MERCATOR.format(d1, d2)


# Directions of axis 0 and axis 1 that PROJ reports.
KNOWN_AXES = {
    "epsg:4326": ("north", "east"),
    "EPSG:4326": ("north", "east"),
    "urn:ogc:def:crs:EPSG::4326": ("north", "east"),
    "epsg:3857": ("east", "north"),
    "epsg:2065": ("south", "west"),
    "epsg:22275": ("west", "south"),
    "epsg:3031": ("north", "north"),
}
for _d1 in COMPASS:
    for _d2 in COMPASS:
        KNOWN_AXES[mercator(_d1, _d2)] = (_d1, _d2)

FAILING_DESCRIPTIONS = (
    "", "\0", "epsg:4978", "epsg:4979", "+proj=longlat", "IAU_2015:30100", "+proj=lcc",
    mercator("up", "east"), mercator("north", "northNorthEast"), mercator("bogus", "east"),
)
# Prefixes after which PROJ rejects text quickly (no search of its database by name).
FAST_PREFIXES = ("+proj=", "GEOGCRS[", 'PROJCRS["x",', "{", "\0", "+proj=longlat +")


def known_axes(raw):
    """The directions of the CRS PROJ builds from description bytes, if known."""
    head = utf8(raw.split(b"\0", 1)[0])
    return KNOWN_AXES.get(head)


CRS4326 = CRS("epsg:4326")
CRS3857 = CRS("epsg:3857")


SUB3857 = SubCRS("epsg:3857")
POLAR = CRS("epsg:3031")
CRS_POOL = (CRS4326, CRS3857, SUB3857, POLAR, CRS(mercator("south", "east")))


def axes_of_crs(crs):
    return known_axes(native_string(crs.__getstate__()[0]))


# --- strategies ---------------------------------------------------------------

surrogate_text = st.builds(
    lambda a, s, b: a + s + b,
    st.text(max_size=4),
    st.characters(categories=["Cs"]),
    st.text(max_size=4),
)
name_values = st.one_of(
    st.sampled_from(COMPASS + ("North", " north", "north ", "", "\0", "north\0", "nor", "n")),
    st.text(),
    surrogate_text,
    st.binary(),
    st.binary().map(bytearray),
    st.sampled_from(COMPASS).map(str.encode),
    st.sampled_from(COMPASS).map(lambda d: bytearray(d.encode())),
)


class FloatLike:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __repr__(self):
        return f"FloatLike({self.value!r})"


class IndexLike:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"IndexLike({self.value!r})"


class BrokenFloat:
    def __float__(self):
        raise ArithmeticError("no float")


class Opaque:
    def __repr__(self):
        return "Opaque()"


class PairSequence:
    """A sequence that is neither a tuple nor a list."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        return self.items[index]

    def __repr__(self):
        return f"PairSequence({self.items!r})"


class ArrayLike:
    """An object that NumPy turns into an array through __array__."""

    def __init__(self, values):
        self.values = values

    def __array__(self, dtype=None, copy=None):
        return np.array(self.values, dtype=dtype)

    def __repr__(self):
        return f"ArrayLike({self.values!r})"


class BrokenArray:
    def __array__(self, dtype=None, copy=None):
        raise LookupError("no array")


junk = st.one_of(
    st.none(),
    st.integers(),
    st.floats(),
    st.booleans(),
    st.complex_numbers(),
    st.builds(Opaque),
    st.dictionaries(st.text(max_size=2), st.integers(), max_size=2),
    st.frozensets(st.text(max_size=2), max_size=2),
    st.sets(st.text(max_size=2), max_size=2),
    st.just(NamedAxes2),
    st.just(FORWARD),
)
axis_values = st.one_of(
    st.tuples(name_values, name_values),
    st.tuples(name_values, name_values).map(list),
    st.tuples(name_values, name_values).map(PairSequence),
    st.lists(st.one_of(name_values, junk), max_size=4).map(tuple),
    st.lists(st.one_of(name_values, junk), max_size=4),
    st.text(max_size=4),
    st.binary(max_size=3),
    st.tuples(st.text(max_size=3), st.text(max_size=3)).map(lambda t: np.array(t)),
    st.tuples(st.binary(max_size=3), st.binary(max_size=3)).map(lambda t: np.array(t)),
    st.tuples(st.floats(), st.floats()).map(lambda t: np.array(t)),
    st.lists(st.text(max_size=2), max_size=3).map(iter),
    junk,
)

numpy_numbers = st.one_of(
    st.floats(width=16).map(np.float16),
    st.floats(width=32).map(np.float32),
    st.floats().map(np.float64),
    st.integers(-(2**7), 2**7 - 1).map(np.int8),
    st.integers(-(2**63), 2**63 - 1).map(np.int64),
    st.integers(0, 2**64 - 1).map(np.uint64),
    st.integers(0, 2**16 - 1).map(np.uint16),
)
angle_values = st.one_of(
    st.floats(),
    st.floats(-10.0, 10.0),
    st.sampled_from([0.0, -0.0, math.pi, -math.pi, math.pi / 2, -math.pi / 2, 2 * math.pi]),
    st.integers(),
    st.integers(-(2**1100), 2**1100),
    st.booleans(),
    numpy_numbers,
    st.floats().map(np.longdouble),
    st.decimals(),
    st.fractions(),
    st.builds(FloatLike, st.floats()),
    st.builds(IndexLike, st.integers(-(2**1100), 2**1100)),
    st.builds(BrokenFloat),
    st.text(max_size=4),
    st.sampled_from(["1.5", "nan", " 2 "]),
    st.binary(max_size=3),
    st.none(),
    st.lists(st.floats(), max_size=2),
    st.complex_numbers(),
    hnp.arrays(np.float64, hnp.array_shapes(min_dims=0, max_dims=1, max_side=2)),
    st.builds(Opaque),
)

point_dtypes = st.sampled_from(
    [np.float64, np.float32, np.float16, np.longdouble, np.int64, np.int8, np.uint64,
     np.bool_, np.complex128, np.dtype(">f8"), np.dtype("<f8"), np.dtype(">i4")]
)
point_numbers = st.one_of(
    st.floats(), st.integers(-(2**70), 2**70), st.booleans(), numpy_numbers,
    st.decimals(), st.fractions(), st.builds(FloatLike, st.floats()), st.builds(BrokenFloat),
    st.none(), st.sampled_from(["1", " 2.5 ", "nan", "inf", "x", "", b"3"]), st.complex_numbers(),
)
lat_lon = st.tuples(st.floats(-90.0, 90.0), st.floats(-180.0, 180.0))
point_values = st.one_of(
    st.tuples(st.floats(), st.floats()).map(list),
    st.tuples(st.floats(), st.floats()),
    lat_lon.map(list),
    lat_lon.map(lambda p: np.array(p)),
    st.lists(point_numbers, max_size=3),
    st.lists(point_numbers, min_size=2, max_size=2).map(tuple),
    hnp.arrays(point_dtypes, hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=3)),
    hnp.arrays(np.float64, (2,)),
    hnp.arrays(np.float64, (4,)).map(lambda a: a[::2]),
    hnp.arrays(np.float64, (2,)).map(lambda a: a[::-1]),
    hnp.arrays(np.float64, (2, 2)).map(lambda a: a[:, 1]),
    hnp.arrays(np.float64, (2, 2)).map(lambda a: a[1]),
    st.floats().map(lambda x: np.broadcast_to(np.float64(x), (2,))),
    hnp.arrays(np.float64, (2,)).map(lambda a: np.ma.array(a, mask=[True, False])),
    st.lists(st.floats(), min_size=2, max_size=2).map(lambda v: np.array(v, dtype=object)),
    st.lists(st.lists(st.floats(), max_size=2), max_size=2),
    st.lists(st.text(max_size=3), max_size=3),
    st.just(range(2)),
    st.lists(st.floats(), min_size=2, max_size=2).map(iter),
    st.lists(st.floats(), max_size=3).map(ArrayLike),
    st.builds(BrokenArray),
    st.text(max_size=3),
    st.binary(max_size=3),
    junk,
)


def description_variants(text):
    """A description as str, bytes or bytearray."""
    return st.sampled_from([text, text.encode(), bytearray(text.encode())])


fast_descriptions = st.one_of(
    st.sampled_from(sorted(KNOWN_AXES)).flatmap(description_variants),
    st.sampled_from(FAILING_DESCRIPTIONS).flatmap(description_variants),
    st.tuples(st.sampled_from(sorted(KNOWN_AXES)), st.text(max_size=8)).map(
        lambda t: t[0] + "\0" + t[1]
    ),
    st.tuples(st.sampled_from(sorted(KNOWN_AXES)), st.binary(max_size=8)).map(
        lambda t: t[0].encode() + b"\0" + t[1]
    ),
    st.tuples(st.sampled_from(FAST_PREFIXES), st.text(max_size=20)).map("".join),
    st.tuples(st.sampled_from(FAST_PREFIXES), st.binary(max_size=20)).map(
        lambda t: t[0].encode() + t[1]
    ),
    st.tuples(st.sampled_from(COMPASS + OTHER_DIRECTIONS), st.sampled_from(COMPASS + OTHER_DIRECTIONS)).map(
        lambda t: mercator(*t)
    ),
    surrogate_text,
)


# --- NamedAxes2 ----------------------------------------------------------------


def expected_axis(raw_pair):
    names = tuple(utf8(raw) for raw in raw_pair)
    return None if None in names else names


@examples(200)
@given(axis1=axis_values, axis2=axis_values, by_keyword=st.booleans())
def test_named_axes_from_any_axes(axis1, axis2, by_keyword):
    remaining = None
    if isinstance(axis1, type(iter([]))):
        remaining = list(axis1)
        axis1 = iter(remaining)
    before = (fingerprint(axis1), fingerprint(axis2))
    expected1, expected2 = native_axis(axis1), native_axis(axis2)
    event("refused" if expected1 is None or expected2 is None else "built")
    if expected1 is None or expected2 is None:
        with pytest.raises(TypeError):
            if by_keyword:
                NamedAxes2(axis1=axis1, axis2=axis2)
            else:
                NamedAxes2(axis1, axis2)
    else:
        axes = NamedAxes2(axis1=axis1, axis2=axis2) if by_keyword else NamedAxes2(axis1, axis2)
        for index, raw in ((0, expected1), (1, expected2)):
            readable = expected_axis(raw)
            if readable is None:
                with pytest.raises(UnicodeDecodeError):
                    axes[index]
            else:
                got = axes[index]
                assert type(got) is tuple and got == readable
                assert all(type(name) is str for name in got)
        if expected_axis(expected1) is not None and expected_axis(expected2) is not None:
            assert list(axes) == [expected_axis(expected1), expected_axis(expected2)]
    assert (fingerprint(axis1), fingerprint(axis2)) == before
    if remaining is not None:
        assert list(axis1) == remaining


class LengthFails:
    def __getitem__(self, index):
        return "a"

    def __len__(self):
        raise ZeroDivisionError("no length")


@pytest.mark.parametrize("position", [0, 1])
def test_named_axes_length_error_passes_through(position):
    args = [("a", "b"), ("c", "d")]
    args[position] = LengthFails()
    with pytest.raises(ZeroDivisionError, match="no length"):
        NamedAxes2(*args)


index_values = st.one_of(
    st.integers(-3, 4),
    st.integers(),
    st.integers(2**64 - 3, 2**64 + 3),
    st.booleans(),
    st.integers(-(2**7), 2**7 - 1).map(np.int8),
    st.integers(-(2**63), 2**63 - 1).map(np.int64),
    st.integers(0, 2**64 - 1).map(np.uint64),
    st.integers(-(2**70), 2**70).map(IndexLike),
    st.floats(),
    st.floats().map(np.float64),
)


@examples(200)
@given(index=index_values)
def test_named_axes_index_any_int(index):
    axes = NamedAxes2(("a", "b"), ("c", "d"))
    expected = native_index(index)
    if expected is None:
        with pytest.raises(TypeError):
            axes[index]
    elif expected < 2:
        assert axes[index] == (("a", "b"), ("c", "d"))[expected]
    else:
        with pytest.raises(IndexError):
            axes[index]
    assert axes[0] == ("a", "b") and axes[1] == ("c", "d")


@examples(100)
@given(
    index=st.one_of(
        st.text(max_size=3), st.binary(max_size=2), st.none(), st.lists(st.integers(), max_size=2),
        st.tuples(st.integers()), st.complex_numbers(), st.builds(Opaque),
        hnp.arrays(np.int64, hnp.array_shapes(min_dims=1, max_dims=2, max_side=2)),
        st.builds(slice, st.integers(-3, 3), st.integers(-3, 3)),
    )
)
def test_named_axes_index_not_a_number(index):
    axes = NamedAxes2(("a", "b"), ("c", "d"))
    if isinstance(index, np.ndarray) and index.size == 1:
        # NumPy 1 lets a one-element array stand for its element, NumPy 2
        # refuses it: either is NumPy's business.
        element = int(index.item())
        try:
            with warnings.catch_warnings():  # where NumPy still converts, it warns
                warnings.simplefilter("ignore", DeprecationWarning)
                got = axes[index]
        except TypeError:
            return
        except IndexError:
            assert element >= 2
            return
        assert got == axes[element]
        return
    with pytest.raises(TypeError):
        axes[index]


@examples(100)
@given(
    index=st.one_of(
        st.floats(width=32).map(np.float32), st.decimals(), st.fractions(),
        st.booleans().map(np.bool_), st.builds(FloatLike, st.floats()),
    )
)
def test_named_axes_index_other_numbers(index):
    # Whether such numbers convert is the binding library's business; if one
    # does, it must select the axis of the integer it converts to.
    axes = NamedAxes2(("a", "b"), ("c", "d"))
    try:
        got = axes[index]
    except (TypeError, IndexError):
        return
    assert got in (("a", "b"), ("c", "d"))
    assert got == axes[int(index)]


readable_names = st.one_of(
    st.text(), st.sampled_from(COMPASS + ("", "\0")), st.text().map(str.encode),
    st.text().map(lambda t: bytearray(t.encode())),
)


@examples(100)
@given(names=st.tuples(readable_names, readable_names, readable_names, readable_names))
def test_named_axes_iteration_protocol(names):
    first, second = (names[0], names[1]), (names[2], names[3])
    axes = NamedAxes2(first, second)
    expected = [tuple(utf8(native_string(n)) for n in first), tuple(utf8(native_string(n)) for n in second)]
    assert list(axes) == expected
    a, b = axes
    assert [a, b] == expected
    assert expected[0] in axes and expected[1] in axes
    with pytest.raises(TypeError):
        len(axes)


@pytest.mark.parametrize("size", [10**6, 10**7])
def test_named_axes_huge_names(size):
    big = "n\0" * (size // 2)
    axes = NamedAxes2((big, big + "x"), (b"\xff" * size, "d"))
    assert axes[0] == (big, big + "x")
    with pytest.raises(UnicodeDecodeError):
        axes[1]


# --- CompassAxes ---------------------------------------------------------------

direction_values = st.one_of(
    st.sampled_from(COMPASS),
    st.sampled_from(COMPASS).map(str.encode),
    st.sampled_from(COMPASS).map(lambda d: bytearray(d.encode())),
    name_values,
    junk,
    st.tuples(st.text(max_size=2), st.text(max_size=2)),
)


@examples(250)
@given(d1=direction_values, d2=direction_values, by_keyword=st.booleans())
def test_compass_axes_any_directions(d1, d2, by_keyword):
    before = (fingerprint(d1), fingerprint(d2))
    raw1, raw2 = native_string(d1), native_string(d2)

    def build():
        return CompassAxes(axis1=d1, axis2=d2) if by_keyword else CompassAxes(d1, d2)

    if raw1 is None or raw2 is None:
        with pytest.raises(TypeError):
            build()
    else:
        words = {w.encode() for w in COMPASS}
        if raw1 not in words or raw2 not in words:
            bad = raw1 if raw1 not in words else raw2
            with pytest.raises(ValueError) as excinfo:
                build()
            assert_value_error_text(excinfo.value, INVALID_DIRECTION.encode() + bad)
        else:
            axes = build()
            w1, w2 = raw1.decode(), raw2.decode()
            assert isinstance(axes, NamedAxes2)
            assert axes.axis1 == (w1, OPPOSITE[w1]) == axes[0]
            assert axes.axis2 == (w2, OPPOSITE[w2]) == axes[1]
            assert axes.axis1 is not axes.axis1
            assert list(axes) == [axes.axis1, axes.axis2]
            with pytest.raises(IndexError):
                axes[2]
            with pytest.raises(AttributeError):
                axes.axis1 = (w1, OPPOSITE[w1])
    assert (fingerprint(d1), fingerprint(d2)) == before


@pytest.mark.parametrize("size", [10**6, 10**7])
def test_compass_axes_huge_direction(size):
    big = "x" * size
    with pytest.raises(ValueError) as excinfo:
        CompassAxes("north", big)
    assert str(excinfo.value) == INVALID_DIRECTION + big


# --- NamedAxesTransformation -----------------------------------------------------

small_names = st.sampled_from(["a", "b", "c", "d", "", "A", "a\0", b"a", bytearray(b"b"), b"\xff"])
small_namings = st.tuples(
    st.tuples(small_names, small_names), st.tuples(small_names, small_names)
)


def matrix_list(rotation):
    matrix = rotation.matrix
    assert type(matrix) is np.ndarray and matrix.dtype == np.float64 and matrix.shape == (2, 2)
    return matrix.tolist()


def make_naming(kind, naming):
    cls = SubNamedAxes if kind else NamedAxes2
    return cls(*naming)


@examples(300)
@given(source=small_namings, target=small_namings, kinds=st.tuples(st.booleans(), st.booleans()))
def test_transformation_of_any_namings(source, target, kinds):
    src = make_naming(kinds[0], source)
    dst = make_naming(kinds[1], target)
    as_bytes = lambda naming: tuple(tuple(native_string(n) for n in axis) for axis in naming)
    expected = named_matrix(as_bytes(source), as_bytes(target))
    if expected is None:
        with pytest.raises(ValueError) as excinfo:
            NamedAxesTransformation(src, dst)
        assert type(excinfo.value) is ValueError
        assert str(excinfo.value) == "Named axes do not correspond"
    else:
        result = NamedAxesTransformation(src, dst)
        assert isinstance(result, pelk.Rotation2)
        assert matrix_list(result) == expected
    # The namings passed in are left as they were.
    for naming, original in ((src, source), (dst, target)):
        for index in range(2):
            readable = tuple(utf8(native_string(n)) for n in original[index])
            if None in readable:
                with pytest.raises(UnicodeDecodeError):
                    naming[index]
            else:
                assert naming[index] == readable


def compass_pairs():
    return st.sampled_from(COMPASS).flatmap(
        lambda d1: st.sampled_from(PERPENDICULAR[d1]).map(lambda d2: (d1, d2))
    )


def coordinates(naming, word):
    """Coordinates of the unit step towards word in the axes of naming."""
    return np.array(reference_vector(naming, word))


@examples(150)
@given(source=compass_pairs(), target=compass_pairs())
def test_transformation_of_compass_axes_is_a_signed_permutation(source, target):
    matrix = np.array(matrix_list(NamedAxesTransformation(CompassAxes(*source), CompassAxes(*target))))
    assert matrix.tolist() == compass_matrix(source, target)
    assert sorted(np.abs(matrix).ravel().tolist()) == [0.0, 0.0, 1.0, 1.0]
    assert (np.abs(matrix).sum(axis=0) == 1).all() and (np.abs(matrix).sum(axis=1) == 1).all()
    assert (matrix @ matrix.T == np.eye(2)).all()
    back = np.array(matrix_list(NamedAxesTransformation(CompassAxes(*target), CompassAxes(*source))))
    assert (back == matrix.T).all()
    # Coordinates in the source axes go to coordinates in the target axes.
    src_naming, dst_naming = compass_naming(*source), compass_naming(*target)
    for word in COMPASS:
        assert (matrix @ coordinates(src_naming, word) == coordinates(dst_naming, word)).all()


naming_arguments = st.one_of(
    st.tuples(compass_pairs()).map(lambda t: CompassAxes(*t[0])),
    small_namings.map(lambda n: NamedAxes2(*n)),
    small_namings.map(lambda n: SubNamedAxes(*n)),
    st.builds(uninitialised, st.just(NamedAxes2)),
    st.builds(uninitialised, st.just(CompassAxes)),
    st.builds(uninitialised, st.just(SubNamedAxes)),
    small_namings,
    st.sampled_from(CRS_POOL),
    st.builds(pelk.Rotation2),
    junk,
)


@examples(200)
@given(source=naming_arguments, target=naming_arguments)
def test_transformation_any_arguments(source, target):
    def kind(value):
        if not isinstance(value, NamedAxes2):
            return None
        try:
            return tuple(tuple(native_string(n) for n in value[i]) for i in range(2))
        except TypeError as exc:
            assert str(exc).endswith(NOT_INITIALISED)
            return "uninitialised"
        except UnicodeDecodeError:
            return "undecodable"

    before = (fingerprint(source), fingerprint(target))
    kinds = (kind(source), kind(target))
    if None in kinds:
        with pytest.raises(TypeError):
            NamedAxesTransformation(source, target)
    elif "uninitialised" in kinds:
        assert_not_initialised(lambda: NamedAxesTransformation(source, target))
    else:
        try:
            result = NamedAxesTransformation(source, target)
        except ValueError as exc:
            assert str(exc) == "Named axes do not correspond"
        else:
            assert isinstance(result, pelk.Rotation2)
            assert set(np.ravel(result.matrix).tolist()) <= {0.0, 1.0, -1.0}
    with pytest.raises(TypeError):
        NamedAxesTransformation(source, target=target)
    assert (fingerprint(source), fingerprint(target)) == before


# --- CRS ------------------------------------------------------------------------


def check_crs_outcome(desc, make):
    """make() builds a CRS from desc (or raises); check the outcome against desc."""
    raw = native_string(desc)
    if raw is None:
        event("description refused")
        with pytest.raises(TypeError):
            make()
        return None
    try:
        crs = make()
    except RuntimeError as exc:
        event("PROJ failure")
        assert type(exc) is RuntimeError
        assert str(exc).startswith(CRS_FAILURES), str(exc)
        axes = known_axes(raw)
        assert axes is None or set(axes) - set(COMPASS)
        return None
    except ValueError as exc:
        assert known_axes(raw) is None or set(known_axes(raw)) - set(COMPASS)
        assert type(exc) is ValueError
        assert str(exc).startswith(INVALID_DIRECTION), str(exc)
        direction = str(exc)[len(INVALID_DIRECTION):]
        assert direction not in COMPASS
        return None
    assert isinstance(crs, CRS)
    event("CRS made")
    text = utf8(raw)
    if text is None:
        with pytest.raises(UnicodeDecodeError):
            crs.__getstate__()
        with pytest.raises(UnicodeDecodeError):
            pickle.dumps(crs)
    else:
        state = crs.__getstate__()
        assert type(state) is tuple and state == (text,) and type(state[0]) is str
        clone = pickle.loads(pickle.dumps(crs))
        assert type(clone) is type(crs) and clone is not crs and clone.__getstate__() == state
    vectors = {}
    for word in COMPASS:
        try:
            vector = crs.get_vector(word)
        except ValueError as exc:
            assert type(exc) is ValueError and str(exc) == "Invalid axis direction"
            vectors[word] = None
        else:
            assert_fresh_float64(vector, (2,))
            assert sorted(np.abs(vector).tolist()) == [0.0, 1.0]
            vectors[word] = vector.tolist()
    # A direction and its opposite lie on one axis, with opposite signs.
    for word in COMPASS:
        other = vectors[OPPOSITE[word]]
        if vectors[word] is None:
            assert other is None
        else:
            assert other == [-x for x in vectors[word]]
    assert any(v is not None for v in vectors.values())
    axes = known_axes(raw)
    if axes is not None:
        naming = compass_naming(*axes)
        assert vectors == {w: reference_vector(naming, w) for w in COMPASS}
    return crs


@examples(200)
@given(desc=fast_descriptions, by_keyword=st.booleans())
def test_crs_from_any_description(desc, by_keyword):
    before = fingerprint(desc)
    check_crs_outcome(desc, lambda: CRS(desc=desc) if by_keyword else CRS(desc))
    assert fingerprint(desc) == before


@examples(12)
@given(desc=st.text())
def test_crs_from_arbitrary_text(desc):
    # Such text makes PROJ search its database by name, which is slow: few examples.
    check_crs_outcome(desc, lambda: CRS(desc))


@examples(100)
@given(desc=st.one_of(junk, st.lists(st.text(max_size=3), max_size=2), surrogate_text))
def test_crs_refuses_non_strings(desc):
    with pytest.raises(TypeError):
        CRS(desc)


@pytest.mark.parametrize("size", [10**6, 10**7])
def test_crs_get_vector_huge_name(size):
    with pytest.raises(ValueError, match="^Invalid axis direction$"):
        CRS4326.get_vector("north" * (size // 5))


@pytest.mark.parametrize("size", [10**6, 10**7])
def test_crs_huge_descriptions(size):
    desc = "epsg:4326\0" + "x" * size
    crs = CRS(desc)
    assert crs.__getstate__() == (desc,)
    assert crs.get_vector("east").tolist() == [0.0, 1.0]
    with pytest.raises(RuntimeError, match="^Failed to create CRS."):
        CRS("+proj=" + "a" * size)


@examples(150)
@given(d1=st.sampled_from(COMPASS + OTHER_DIRECTIONS), d2=st.sampled_from(COMPASS + OTHER_DIRECTIONS))
def test_crs_axes_follow_the_directions_proj_reports(d1, d2):
    desc = mercator(d1, d2)
    if d1 not in COMPASS or d2 not in COMPASS:
        with pytest.raises(ValueError) as excinfo:
            CRS(desc)
        assert type(excinfo.value) is ValueError
        assert str(excinfo.value) == INVALID_DIRECTION + (d1 if d1 not in COMPASS else d2)
        return
    crs = CRS(desc)
    naming = compass_naming(d1, d2)
    for word in COMPASS:
        expected = reference_vector(naming, word)
        if expected is None:
            with pytest.raises(ValueError, match="^Invalid axis direction$"):
                crs.get_vector(word)
        else:
            assert crs.get_vector(word).tolist() == expected


@examples(200)
@given(crs=st.sampled_from(CRS_POOL), name=st.one_of(name_values, junk), by_keyword=st.booleans())
def test_crs_get_vector_any_name(crs, name, by_keyword):
    before = fingerprint(name)
    raw = native_string(name)

    def call():
        return crs.get_vector(name=name) if by_keyword else crs.get_vector(name)

    if raw is None:
        with pytest.raises(TypeError):
            call()
    else:
        text = utf8(raw)
        if text not in COMPASS:
            with pytest.raises(ValueError) as excinfo:
                call()
            assert type(excinfo.value) is ValueError
            assert str(excinfo.value) == "Invalid axis direction"
        else:
            expected = reference_vector(compass_naming(*axes_of_crs(crs)), text)
            if expected is None:
                with pytest.raises(ValueError, match="^Invalid axis direction$"):
                    call()
            else:
                vector = call()
                assert_fresh_float64(vector, (2,))
                assert vector.tolist() == expected
                vector[0] = 42.0
                assert call().tolist() == expected
    assert fingerprint(name) == before


State1 = namedtuple("State1", "desc")
State2 = namedtuple("State2", "source target")


class LyingTuple(tuple):
    """A tuple whose __len__ and __getitem__ do not tell its real contents."""

    def __len__(self):
        return 1

    def __getitem__(self, index):
        return "epsg:4326"


def real_length(state):
    return tuple.__len__(state)


def real_item(state, index):
    return tuple.__getitem__(state, index)

state_items = st.one_of(
    fast_descriptions, junk, st.sampled_from(CRS_POOL), st.lists(st.text(max_size=3), max_size=2),
    st.builds(uninitialised, st.just(CRS)),
)
crs_states = st.one_of(
    st.lists(state_items, max_size=3).map(tuple),
    st.lists(state_items, max_size=3).map(LyingTuple),
    st.tuples(state_items),
    fast_descriptions.map(State1),
    st.lists(state_items, max_size=2),
    fast_descriptions,
    junk,
)


@examples(200)
@given(state=crs_states)
def test_crs_setstate_any_state(state):
    crs = uninitialised(CRS)
    before = fingerprint(state)
    if not isinstance(state, tuple):
        with pytest.raises(TypeError):
            crs.__setstate__(state)
    elif real_length(state) != 1:
        with pytest.raises(RuntimeError) as excinfo:
            crs.__setstate__(state)
        assert type(excinfo.value) is RuntimeError and str(excinfo.value) == "Invalid state"
    elif native_string(real_item(state, 0)) is None:
        with pytest.raises(RuntimeError) as excinfo:
            crs.__setstate__(state)
        message = str(excinfo.value)
        assert message.startswith(CAST_PREFIX)
        assert str(type(real_item(state, 0))) in message and "string" in message
    else:
        made = check_crs_outcome(real_item(state, 0), lambda: crs.__setstate__(state) or crs)
        if made is not None:
            assert made is crs
    assert fingerprint(state) == before
    if not is_initialised(crs):
        # A failed __setstate__ leaves an object that refuses every use...
        assert_not_initialised(lambda: crs.get_vector("north"))
        assert_not_initialised(lambda: Transformer(crs, CRS3857))
        # ... and that a later __setstate__ can still initialise.
        crs.__setstate__(("epsg:3857",))
        assert crs.__getstate__() == ("epsg:3857",)
        assert crs.get_vector("east").tolist() == [1.0, 0.0]


@examples(150)
@given(state=crs_states)
def test_crs_setstate_on_an_initialised_object_changes_nothing(state):
    crs = CRS("epsg:4326")
    assert crs.__setstate__(state) is None
    assert crs.__init__(state) is None
    assert crs.__getstate__() == ("epsg:4326",)
    assert crs.get_vector("north").tolist() == [1.0, 0.0]


# --- Transformer construction and state ------------------------------------------

transformer_arguments = st.one_of(
    st.sampled_from(["epsg:4326", "epsg:3857", "EPSG:4326", "epsg:2065", mercator("south", "east"),
                     mercator("west", "north"), "epsg:3031"]).flatmap(description_variants),
    st.tuples(st.sampled_from(["epsg:4326", "epsg:3857"]), st.binary(max_size=4)).map(
        lambda t: t[0].encode() + b"\0" + t[1]
    ),
    st.sampled_from(FAILING_DESCRIPTIONS),
    st.tuples(st.sampled_from(FAST_PREFIXES), st.text(max_size=10)).map("".join),
    st.sampled_from(CRS_POOL),
    st.builds(uninitialised, st.just(CRS)),
    st.builds(uninitialised, st.just(SubCRS)),
    surrogate_text,
    junk,
)


def resolve(value):
    """("crs", axes) / ("error", type, first line) for a source or target argument."""
    if isinstance(value, CRS):
        return ("crs", axes_of_crs(value))
    try:
        quietly(CRS, value)
    except (RuntimeError, ValueError) as exc:
        return ("error", type(exc), str(exc).split("\n", 1)[0])
    axes = known_axes(native_string(value))
    assume(axes is not None)
    return ("crs", axes)


def argument_axes(value):
    if isinstance(value, CRS):
        return axes_of_crs(value)
    return known_axes(native_string(value))


def check_transformer(transformer, source, target):
    assert isinstance(transformer, Transformer)
    for given_value, crs in ((source, transformer.from_crs), (target, transformer.to_crs)):
        assert isinstance(crs, CRS)
        if isinstance(given_value, CRS):
            assert crs is given_value
        else:
            text = utf8(native_string(given_value))
            if text is None:
                with pytest.raises(UnicodeDecodeError):
                    crs.__getstate__()
            else:
                assert crs.__getstate__() == (text,)
    src_axes, dst_axes = argument_axes(source), argument_axes(target)
    matrix = compass_matrix(src_axes, dst_axes)
    if is_signed_permutation(matrix):
        for angle in (0.0, 0.5, -2.0):
            assert same_angle(transformer.transform_angle(angle), carried_angle(matrix, angle))
    else:
        assert_angles_refused(transformer)
    point = transformer.transform(np.array([1.0, 2.0]))
    assert_fresh_float64(point, (2,))


@examples(120)
@given(source=transformer_arguments, target=transformer_arguments, by_keyword=st.booleans())
def test_transformer_any_arguments(source, target, by_keyword):
    before = (fingerprint(source), fingerprint(target))

    def build():
        if by_keyword:
            return quietly(Transformer, to_crs=target, from_crs=source)
        return quietly(Transformer, source, target)

    accepted = [isinstance(v, CRS) or native_string(v) is not None for v in (source, target)]
    refused = [isinstance(v, CRS) and not is_initialised(v) for v in (source, target)]
    if not all(accepted):
        with pytest.raises(TypeError):
            build()
    elif any(refused):
        assert_not_initialised(build)
    else:
        src, dst = resolve(source), resolve(target)
        failing = src if src[0] == "error" else dst if dst[0] == "error" else None
        event("failing description" if failing is not None else "both resolve")
        if failing is not None:
            with pytest.raises((RuntimeError, ValueError)) as excinfo:
                build()
            assert type(excinfo.value) is failing[1]
            assert str(excinfo.value).split("\n", 1)[0] == failing[2]
        elif compass_matrix(src[1], dst[1]) is None:
            with pytest.raises(ValueError) as excinfo:
                build()
            assert str(excinfo.value) == "Named axes do not correspond"
        else:
            try:
                transformer = build()
            except RuntimeError as exc:
                assert str(exc).startswith(TRANSFORMER_FAILURE + "\nReason: ")
            else:
                event("transformer made")
                check_transformer(transformer, source, target)
    assert (fingerprint(source), fingerprint(target)) == before


transformer_state_items = st.one_of(
    st.sampled_from(CRS_POOL),
    st.sampled_from(CRS_POOL),
    st.builds(uninitialised, st.just(CRS)),
    st.sampled_from(["epsg:4326", "epsg:3857", b"epsg:4326"]),
    st.just(FORWARD),
    st.builds(lambda: NamedAxes2(("a", "b"), ("c", "d"))),
    junk,
)
transformer_states = st.one_of(
    st.tuples(transformer_state_items, transformer_state_items),
    st.lists(transformer_state_items, max_size=3).map(LyingTuple),
    st.tuples(transformer_state_items, transformer_state_items).map(lambda t: State2(*t)),
    st.lists(transformer_state_items, max_size=3).map(tuple),
    st.lists(transformer_state_items, min_size=2, max_size=2),
    junk,
    st.text(max_size=3),
)


@examples(200)
@given(state=transformer_states, cls=st.sampled_from([Transformer, SubTransformer]))
def test_transformer_setstate_any_state(state, cls):
    transformer = uninitialised(cls)
    before = fingerprint(state)
    if not isinstance(state, tuple):
        with pytest.raises(TypeError):
            transformer.__setstate__(state)
    elif real_length(state) != 2:
        with pytest.raises(RuntimeError) as excinfo:
            transformer.__setstate__(state)
        assert type(excinfo.value) is RuntimeError and str(excinfo.value) == "Invalid state"
    else:
        source, target = real_item(state, 0), real_item(state, 1)
        problem = None
        for element in (target, source):
            if not isinstance(element, CRS):
                problem = ("cast", element)
                break
            if not is_initialised(element):
                problem = ("uninitialised", element)
                break
        if problem is not None and problem[0] == "cast":
            with pytest.raises(RuntimeError) as excinfo:
                transformer.__setstate__(state)
            message = str(excinfo.value)
            assert message.startswith(CAST_PREFIX)
            assert str(type(problem[1])) in message
            assert "std::shared_ptr<pelk::proj::CRS>" in message
        elif problem is not None:
            assert_not_initialised(lambda: transformer.__setstate__(state))
        else:
            src, dst = axes_of_crs(source), axes_of_crs(target)
            if compass_matrix(src, dst) is None:
                with pytest.raises(ValueError) as excinfo:
                    transformer.__setstate__(state)
                assert str(excinfo.value) == "Named axes do not correspond"
            else:
                try:
                    assert transformer.__setstate__(state) is None
                except RuntimeError as exc:
                    assert str(exc).startswith(TRANSFORMER_FAILURE + "\nReason: ")
                else:
                    event("transformer made")
                    check_transformer(transformer, source, target)
                    got = transformer.__getstate__()
                    assert type(got) is tuple and len(got) == 2
                    assert got[0] is source and got[1] is target
    assert fingerprint(state) == before
    try:
        # A point transform: an initialised polar-to-polar transformer refuses angles.
        transformer.transform(np.array([0.0, 0.0]))
    except TypeError as exc:
        assert str(exc).endswith(NOT_INITIALISED)
        transformer.__setstate__((CRS4326, CRS3857))
        assert transformer.transform_angle(0.0) == math.pi / 2


@examples(100)
@given(state=st.one_of(transformer_states, crs_states))
def test_transformer_setstate_on_an_initialised_object_changes_nothing(state):
    transformer = Transformer(CRS4326, CRS3857)
    assert transformer.__setstate__(state) is None
    assert transformer.__init__(state, state) is None
    assert transformer.from_crs is CRS4326 and transformer.to_crs is CRS3857


# --- point transforms ---------------------------------------------------------------

CHECK_POINT = np.array([45.0, 10.0])
CHECK_RESULTS = {id(t): t.transform(CHECK_POINT).tobytes() for t in GLOBAL_TRANSFORMERS}


@examples(300)
@given(
    transformer=st.sampled_from(GLOBAL_TRANSFORMERS),
    method=st.sampled_from(["transform", "transform_inverse", "__call__"]),
    point=point_values,
    by_keyword=st.booleans(),
)
def test_point_transform_any_argument(transformer, method, point, by_keyword):
    remaining = None
    if isinstance(point, type(iter([]))):
        remaining = list(point)
        point = iter(remaining)
    before = fingerprint(point)
    expected = quietly(native_point, point)
    event("converts" if expected is not None else "refused")
    call = getattr(transformer, method)

    def run():
        return quietly(call, coords=point) if by_keyword else quietly(call, point)

    if expected is None:
        with pytest.raises(TypeError):
            run()
    else:
        result = run()
        assert_fresh_float64(result, (2,))
        # The same as for the converted point given as a plain float64 array.
        again = call(np.ascontiguousarray(expected))
        assert result.tobytes() == again.tobytes()
        if method == "__call__":
            assert result.tobytes() == transformer.transform(expected).tobytes()
    assert fingerprint(point) == before
    if remaining is not None:
        assert list(point) == remaining
    # A point PROJ could not transform does not spoil the next one.
    assert transformer.transform(CHECK_POINT).tobytes() == CHECK_RESULTS[id(transformer)]


@examples(200)
@given(point=st.tuples(st.floats(), st.floats()), transformer=st.sampled_from(GLOBAL_TRANSFORMERS))
def test_call_equals_transform_bit_for_bit(point, transformer):
    array = np.array(point)
    forward = transformer.transform(array)
    assert_fresh_float64(forward, (2,))
    assert transformer(array).tobytes() == forward.tobytes()
    assert transformer(list(point)).tobytes() == forward.tobytes()
    inverse = transformer.transform_inverse(array)
    assert_fresh_float64(inverse, (2,))
    assert np.array(point).tobytes() == array.tobytes()


@examples(200)
@given(lat=st.floats(-85.0, 85.0), lon=st.floats(-179.999, 179.999))
def test_lat_lon_round_trip(lat, lon):
    point = np.array([lat, lon])
    projected = FORWARD.transform(point)
    assert np.isfinite(projected).all()
    assert np.allclose(FORWARD.transform_inverse(projected), point, rtol=0, atol=1e-9)
    assert np.allclose(BACKWARD.transform(projected), point, rtol=0, atol=1e-9)
    assert np.allclose(BACKWARD.transform_inverse(point), projected, rtol=1e-12, atol=1e-6)
    # EPSG:4326 is (latitude, longitude): easting follows the longitude alone.
    assert np.sign(projected[0]) == np.sign(lon) or projected[0] == 0.0
    assert np.sign(projected[1]) == np.sign(lat) or projected[1] == 0.0


# --- angle transforms --------------------------------------------------------------


@examples(300)
@given(
    transformer=st.sampled_from(GLOBAL_TRANSFORMERS),
    method=st.sampled_from(["transform_angle", "transform_angle_inverse"]),
    angle=angle_values,
    by_keyword=st.booleans(),
)
def test_angle_transform_any_argument(transformer, method, angle, by_keyword):
    before = fingerprint(angle)
    value = quietly(native_double, angle)
    event("converts" if value is not None else "refused")
    call = getattr(transformer, method)

    def run():
        return quietly(call, angle=angle) if by_keyword else quietly(call, angle)

    if value is None:
        with pytest.raises(TypeError):
            run()
    else:
        result = run()
        assert type(result) is float
        # Both module-wide transformers swap the axes: M = M^T = ((0, 1), (1, 0)).
        expected = carried_angle(swap_matrix(), value)
        if math.isnan(expected):
            assert math.isnan(result)
        else:
            assert result == expected
            assert -math.pi <= result <= math.pi
    assert fingerprint(angle) == before


@examples(300)
@given(angle=st.floats(allow_nan=False, allow_infinity=False), transformer=st.sampled_from(GLOBAL_TRANSFORMERS))
def test_angle_round_trip_modulo_a_turn(angle, transformer):
    there = transformer.transform_angle(angle)
    back = transformer.transform_angle_inverse(there)
    assert -math.pi <= there <= math.pi and -math.pi <= back <= math.pi
    assert math.isclose(math.cos(back), math.cos(angle), rel_tol=0, abs_tol=1e-12)
    assert math.isclose(math.sin(back), math.sin(angle), rel_tol=0, abs_tol=1e-12)


_AXIS_SWAPS = {}


def axis_swap_transformer(source, target):
    """A transformer between two Mercator CRSs that differ only in their axes."""
    key = (source, target)
    if key not in _AXIS_SWAPS:
        _AXIS_SWAPS[key] = Transformer(mercator(*source), mercator(*target))
    return _AXIS_SWAPS[key]


@examples(150)
@given(
    source=compass_pairs(),
    target=compass_pairs(),
    angle=st.floats(-10.0, 10.0),
    point=st.tuples(st.floats(-1e6, 1e6), st.floats(-1e6, 1e6)),
)
def test_point_and_angle_transforms_agree_for_any_axes(source, target, angle, point):
    transformer = axis_swap_transformer(source, target)
    matrix = np.array(compass_matrix(source, target))
    # The points are carried by the signed permutation ...
    moved = transformer.transform(np.array(point))
    assert np.allclose(moved, matrix @ np.array(point), rtol=1e-12, atol=1e-6)
    back = transformer.transform_inverse(moved)
    assert np.allclose(back, np.array(point), rtol=1e-12, atol=1e-6)
    # ... and so are the directions, in radians from the first axis to the second.
    carried = transformer.transform_angle(angle)
    assert same_angle(carried, carried_angle(matrix.tolist(), angle))
    step = np.array([math.cos(angle), math.sin(angle)]) * 1000.0
    seen = transformer.transform(np.array(point) + step) - moved
    assert math.isclose(math.atan2(seen[1], seen[0]), carried, abs_tol=1e-6) or (
        abs(carried) > math.pi - 1e-6 and abs(math.atan2(seen[1], seen[0])) > math.pi - 1e-6
    )
    returned = transformer.transform_angle_inverse(carried)
    assert math.isclose(math.cos(returned), math.cos(angle), abs_tol=1e-12)
    assert math.isclose(math.sin(returned), math.sin(angle), abs_tol=1e-12)
    assert same_angle(transformer.transform_angle_inverse(angle), carried_angle(matrix.T.tolist(), angle))


@examples(40)
@given(source=compass_pairs(), target=compass_pairs(), angle=st.floats(-4.0, 4.0))
def test_inverse_transformer_swaps_source_and_target(source, target, angle):
    transformer = axis_swap_transformer(source, target)
    inverse = transformer.inverse()
    assert isinstance(inverse, Transformer) and inverse is not transformer
    assert inverse.from_crs is transformer.to_crs and inverse.to_crs is transformer.from_crs
    assert same_angle(inverse.transform_angle(angle), transformer.transform_angle_inverse(angle))
    assert same_angle(inverse.transform_angle_inverse(angle), transformer.transform_angle(angle))
    point = np.array([1234.5, -765.25])
    assert np.allclose(inverse.transform(point), transformer.transform_inverse(point), rtol=1e-12)


@examples(120)
@given(source=st.tuples(st.sampled_from(COMPASS), st.sampled_from(COMPASS)),
       target=st.tuples(st.sampled_from(COMPASS), st.sampled_from(COMPASS)),
       angle=st.floats())
def test_transformer_between_any_compass_axes(source, target, angle):
    # Repeated directions give namings whose transformation is no permutation.
    matrix = compass_matrix(source, target)
    if matrix is None:
        with pytest.raises(ValueError) as excinfo:
            axis_swap_transformer(source, target)
        assert str(excinfo.value) == "Named axes do not correspond"
        return
    try:
        transformer = axis_swap_transformer(source, target)
    except RuntimeError as exc:
        assert str(exc).startswith(TRANSFORMER_FAILURE + "\nReason: ")
        return
    if not is_signed_permutation(matrix):
        # Both axes of either naming on one line: ((1, 1), (1, 1)) and the like.
        assert_angles_refused(transformer)
        return
    result = transformer.transform_angle(angle)
    assert type(result) is float
    assert same_angle(result, carried_angle(matrix, angle))
    inverse = transformer.transform_angle_inverse(angle)
    assert same_angle(inverse, carried_angle(np.array(matrix).T.tolist(), angle))
    if not math.isnan(result):
        assert -math.pi <= result <= math.pi


@examples(30)
@given(
    source=st.sampled_from(CRS_POOL[:3]),
    target=st.sampled_from(CRS_POOL[:3]),
    point=lat_lon,
    protocol=st.integers(2, pickle.HIGHEST_PROTOCOL),
)
def test_transformer_pickle_round_trip(source, target, point, protocol):
    transformer = Transformer(source, target)
    clone = pickle.loads(pickle.dumps(transformer, protocol))
    assert type(clone) is Transformer and clone is not transformer
    assert clone.from_crs is not source and clone.to_crs is not target
    assert clone.from_crs.__getstate__() == source.__getstate__()
    assert clone.to_crs.__getstate__() == target.__getstate__()
    assert (clone.from_crs is clone.to_crs) == (source is target)
    array = np.array(point)
    assert np.allclose(clone.transform(array), transformer.transform(array), rtol=1e-12, equal_nan=True)
    shallow = copy.copy(transformer)
    assert shallow.from_crs is source and shallow.to_crs is target


# --- geodetic conversions ----------------------------------------------------------


def degrees_to_radians(degrees):
    return (degrees / 180.0) * 3.141592653589793


def assert_latitude_refused(call, latitude):
    """A latitude beyond the poles is refused, shown so that it reads back as itself."""
    prefix = "Latitude must be within [-90, 90] degrees, got "
    with pytest.raises(ValueError) as excinfo:
        call()
    message = str(excinfo.value)
    assert message.startswith(prefix)
    assert float(message[len(prefix):]) == latitude


def check_east_north(result, latlon):
    assert isinstance(result, pelk.ScaledRigid)
    assert result.rotation.dtype == np.float64 and result.rotation.shape == (2, 2)
    assert result.translation.dtype == np.float64 and result.translation.shape == (2,)
    assert type(result.scale) is float
    lat = float(latlon[0])
    c = math.cos(degrees_to_radians(lat)) if math.isfinite(lat) else math.nan
    scale = 1.0 / c
    if math.isnan(scale):
        assert math.isnan(result.scale)
    else:
        assert result.scale == scale
    d = FORWARD.transform(latlon)
    if math.isfinite(c) and np.isfinite(d).all():
        expected = np.array([scale * (d[0] * c) + 0.0, scale * (d[1] * c) + 0.0])
        assert result.translation.tobytes() == expected.tobytes()
    else:
        assert not np.isfinite(result.translation).all()


@examples(200)
@given(latlon=point_values, by_keyword=st.booleans())
def test_east_north_meters_any_position(latlon, by_keyword):
    remaining = None
    if isinstance(latlon, type(iter([]))):
        remaining = list(latlon)
        latlon = iter(remaining)
    before = fingerprint(latlon)
    expected = quietly(native_point, latlon)
    call = proj.eastnorthmeters_at_latlon_to_epsg3857

    def run():
        return quietly(call, latlon=latlon) if by_keyword else quietly(call, latlon)

    if expected is None:
        with pytest.raises(TypeError):
            run()
    elif abs(expected[0]) > 90.0:
        assert_latitude_refused(run, expected[0])
    else:
        result = run()
        # The rotation is the identity exactly, wherever the position is.
        assert result.rotation.tobytes() == np.eye(2).tobytes()
        check_east_north(result, np.ascontiguousarray(expected))
    assert fingerprint(latlon) == before
    if remaining is not None:
        assert list(latlon) == remaining


@examples(200)
@given(
    latlon=st.one_of(lat_lon, st.tuples(st.floats(), st.floats())).map(np.array),
    bearing=st.one_of(st.floats(), st.floats(-720.0, 720.0), st.integers(-1000, 1000)),
)
def test_geopose_any_pose(latlon, bearing):
    before = fingerprint(latlon)
    if abs(latlon[0]) > 90.0:
        assert_latitude_refused(lambda: proj.geopose_to_epsg3857(latlon, bearing), latlon[0])
        assert_latitude_refused(lambda: proj.geopose_to_epsg3857(latlon=latlon, bearing=bearing),
                                latlon[0])
        assert fingerprint(latlon) == before
        return
    pose = proj.geopose_to_epsg3857(latlon, bearing)
    plain = proj.eastnorthmeters_at_latlon_to_epsg3857(latlon)
    assert isinstance(pose, pelk.ScaledRigid)
    assert pose.translation.tobytes() == plain.translation.tobytes()
    assert np.array_equal(np.array(pose.scale), np.array(plain.scale), equal_nan=True)
    angle = FORWARD.transform_angle(degrees_to_radians(float(bearing)))
    assert angle == carried_angle(swap_matrix(), degrees_to_radians(float(bearing))) or math.isnan(angle)
    expected = np.array([[math.cos(angle), -math.sin(angle)], [math.sin(angle), math.cos(angle)]])
    if math.isnan(angle):
        assert np.isnan(pose.rotation).all()
    else:
        assert pose.rotation.tobytes() == expected.tobytes()
        # The first local axis points along the bearing: clockwise from north.
        b = degrees_to_radians(float(bearing))
        east, north = pose.rotation @ np.array([1.0, 0.0])
        assert math.isclose(east, math.sin(b), abs_tol=1e-9)
        assert math.isclose(north, math.cos(b), abs_tol=1e-9)
    keyword = proj.geopose_to_epsg3857(latlon=latlon, bearing=bearing)
    assert keyword.rotation.tobytes() == pose.rotation.tobytes()
    assert fingerprint(latlon) == before


@examples(150)
@given(bearing=angle_values)
def test_geopose_any_bearing_argument(bearing):
    latlon = np.array([48.8566, 2.3522])
    value = quietly(native_double, bearing)
    if value is None:
        with pytest.raises(TypeError):
            quietly(proj.geopose_to_epsg3857, latlon, bearing)
        return
    pose = quietly(proj.geopose_to_epsg3857, latlon, bearing)
    same = proj.geopose_to_epsg3857(latlon, value)
    assert np.array_equal(pose.rotation, same.rotation, equal_nan=True)
    assert pose.translation.tobytes() == same.translation.tobytes()


# --- uninitialised objects -------------------------------------------------------


POINT = np.array([45.0, 10.0])

failing_crs_states = st.one_of(
    st.sampled_from(FAILING_DESCRIPTIONS).map(lambda d: (d,)),
    st.tuples(st.integers()),
    st.lists(st.text(max_size=3), max_size=3).filter(lambda l: len(l) != 1).map(tuple),
    surrogate_text.map(lambda s: (s,)),
)


@examples(60)
@given(state=failing_crs_states, use=st.sampled_from(["get_vector", "getstate", "source", "target", "state", "pickle"]))
def test_crs_whose_setstate_failed_is_refused(state, use):
    crs = uninitialised(SubCRS)
    with pytest.raises((RuntimeError, ValueError)):
        crs.__setstate__(state)
    uses = {
        "get_vector": lambda: crs.get_vector("north"),
        "getstate": lambda: crs.__getstate__(),
        "source": lambda: Transformer(crs, CRS3857),
        "target": lambda: Transformer("epsg:4326", crs),
        "state": lambda: uninitialised(Transformer).__setstate__((CRS4326, crs)),
        "pickle": lambda: pickle.dumps(crs),
    }
    assert_not_initialised(uses[use])


@examples(40)
@given(use=st.sampled_from(["transform", "angle", "inverse", "from_crs", "getstate"]),
       state=st.sampled_from([(CRS4326, POLAR), (POLAR, CRS3857), (CRS4326,), (1, 2), ("epsg:4326", CRS3857)]))
def test_transformer_whose_setstate_failed_is_refused(use, state):
    transformer = uninitialised(Transformer)
    with pytest.raises((RuntimeError, ValueError)):
        transformer.__setstate__(state)
    uses = {
        "transform": lambda: transformer.transform(POINT),
        "angle": lambda: transformer.transform_angle(1.0),
        "inverse": lambda: transformer.inverse(),
        "from_crs": lambda: transformer.from_crs,
        "getstate": lambda: transformer.__getstate__(),
    }
    assert_not_initialised(uses[use])


BOUND_CLASSES = (NamedAxes2, CompassAxes, CRS, Transformer, pelk.Rotation2)
INITIALISERS = {
    "NamedAxes2.__init__": (NamedAxes2, NamedAxes2.__init__, (("a", "b"), ("c", "d"))),
    "CompassAxes.__init__": (CompassAxes, CompassAxes.__init__, ("north", "east")),
    "CRS.__init__": (CRS, CRS.__init__, ("epsg:4326",)),
    "CRS.__setstate__": (CRS, CRS.__setstate__, (("epsg:4326",),)),
    "Transformer.__init__": (Transformer, Transformer.__init__, (CRS4326, CRS3857)),
    "Transformer.__setstate__": (Transformer, Transformer.__setstate__, ((CRS4326, CRS3857),)),
}
OWN_USE = {
    NamedAxes2: lambda obj: obj[0],
    CompassAxes: lambda obj: obj.axis1,
    CRS: lambda obj: obj.get_vector("north"),
    Transformer: lambda obj: obj.transform_angle(0.0),
}


def bound_class_of(cls):
    return next(base for base in cls.__mro__ if base in BOUND_CLASSES)


@examples(100)
@given(
    cls=st.sampled_from([NamedAxes2, SubNamedAxes, CompassAxes, CRS, SubCRS, Transformer, SubTransformer]),
    initialiser=st.sampled_from(sorted(INITIALISERS)),
)
def test_initialiser_of_another_class_is_refused(cls, initialiser):
    owner, init, args = INITIALISERS[initialiser]
    obj = uninitialised(cls)
    own = bound_class_of(cls)
    if own is owner:
        assert init(obj, *args) is None
        OWN_USE[own](obj)
    else:
        with pytest.raises(TypeError):
            init(obj, *args)
        assert_not_initialised(lambda: OWN_USE[own](obj))


@examples(100)
@given(value=st.one_of(st.none(), junk, st.text(max_size=3)).filter(lambda v: v is not FORWARD))
def test_none_and_other_objects_are_no_class_instances(value):
    # None is never accepted where a class instance is expected.
    naming = CompassAxes("north", "east")
    with pytest.raises(TypeError):
        NamedAxesTransformation(value, naming)
    with pytest.raises(TypeError):
        NamedAxesTransformation(naming, value)
    if native_string(value) is None:
        with pytest.raises(TypeError):
            Transformer(value, CRS3857)
        with pytest.raises(TypeError):
            Transformer(CRS4326, value)
    with pytest.raises(TypeError):
        NamedAxes2.__getitem__(value, 0)
    with pytest.raises(TypeError):
        CRS.get_vector(value, "north")
    with pytest.raises(TypeError):
        Transformer.transform(value, POINT)
    with pytest.raises(TypeError):
        Transformer.transform_angle(value, 0.0)


# --- calls that might end or block the process, run in a fresh interpreter --------

APART_PREAMBLE = """
import numpy as np
import pelk
from pelk import backend
proj = backend.proj
CRS, Transformer = proj.CRS, proj.Transformer
NamedAxes2, CompassAxes = backend.NamedAxes2, backend.geo.CompassAxes
NamedAxesTransformation = backend.NamedAxesTransformation
FORWARD = proj.epsg4326_to_epsg3857

def check(name, call):
    try:
        value = call()
    except BaseException as exc:
        report([name, type(exc).__name__, str(exc)])
    else:
        report([name, None, repr(value)])
"""


def run_apart(code):
    """Run code in a fresh interpreter; returns the finished interpreter and
    what check() found, by name."""
    done = run_python(APART_PREAMBLE + textwrap.dedent(code))
    return done, {name: (error, text) for name, error, text in done.reports}


# A Python class may derive from two of the bound classes; an instance made by
# __new__ on which only one of the two __init__ ran is uninitialised for the
# other class, and must be refused wherever that class is used.
MIXED_CASES = {
    "CRS part only, used as NamedAxes2": (
        "CRS, NamedAxes2",
        "CRS.__init__(o, 'epsg:4326')",
        {
            "index": "o[0]",
            "transformation": "NamedAxesTransformation(o, CompassAxes('north', 'east'))",
        },
    ),
    "NamedAxes2 part only, used as CRS": (
        "NamedAxes2, CRS",
        "NamedAxes2.__init__(o, ('a', 'b'), ('c', 'd'))",
        {
            "get_vector": "o.get_vector('north')",
            "getstate": "CRS.__getstate__(o)",
            "transformer source": "Transformer(o, 'epsg:3857')",
            "transformer state": "Transformer.__new__(Transformer).__setstate__((CRS('epsg:4326'), o))",
        },
    ),
    "CRS part only, used as Transformer": (
        "CRS, Transformer",
        "CRS.__init__(o, 'epsg:4326')",
        {
            "transform_angle": "o.transform_angle(0.0)",
            "from_crs": "o.from_crs",
            "inverse": "o.inverse()",
            "transform": "o.transform(np.zeros(2))",
        },
    ),
    "Transformer part only, used as CRS": (
        "Transformer, CRS",
        "Transformer.__setstate__(o, (CRS('epsg:4326'), CRS('epsg:3857')))",
        {
            "get_vector": "o.get_vector('north')",
            "getstate": "CRS.__getstate__(o)",
            "transformer source": "Transformer(o, 'epsg:3857')",
        },
    ),
    "CRS part only, used as CompassAxes": (
        "CRS, CompassAxes",
        "CRS.__init__(o, 'epsg:4326')",
        {"axis1": "o.axis1", "index": "o[1]"},
    ),
    "CompassAxes part only, used as CRS": (
        "CompassAxes, CRS",
        "CompassAxes.__init__(o, 'north', 'east')",
        {"get_vector": "o.get_vector('north')", "getstate": "CRS.__getstate__(o)"},
    ),
}


@pytest.mark.parametrize("case", sorted(MIXED_CASES))
def test_partly_initialised_instance_of_two_classes_is_refused(case):
    bases, initialise, uses = MIXED_CASES[case]
    lines = [f"class Mixed({bases}):", "    pass", "o = Mixed.__new__(Mixed)", initialise]
    lines += [f"check({name!r}, lambda: {use})" for name, use in uses.items()]
    done, reports = run_apart("\n".join(lines) + "\n")
    assert done.returncode == 0, (reports, done.stderr[-2000:])
    assert set(reports) == set(uses)
    for name, (error, text) in reports.items():
        assert error == "TypeError" and text.endswith(NOT_INITIALISED), (name, error, text)


def test_instance_of_two_classes_with_both_parts_initialised_works():
    done, reports = run_apart(
        """
        class Mixed(CRS, NamedAxes2):
            pass

        o = Mixed.__new__(Mixed)
        CRS.__init__(o, "epsg:4326")
        NamedAxes2.__init__(o, ("north", "south"), ("east", "west"))
        check("index", lambda: o[1])
        check("get_vector", lambda: o.get_vector("east").tolist())
        check("transformation", lambda: NamedAxesTransformation(o, CompassAxes("east", "north")).matrix.tolist())
        check("transformer", lambda: Transformer(o, "epsg:3857").transform_angle(0.0))
        """
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert reports == {
        "index": (None, repr(("east", "west"))),
        "get_vector": (None, repr([0.0, 1.0])),
        "transformation": (None, repr([[0.0, 1.0], [1.0, 0.0]])),
        "transformer": (None, repr(math.pi / 2)),
    }


def test_calls_back_into_the_module_from_conversions_do_not_block():
    # Python code run by a conversion (NumPy's __array__, __float__, the
    # package's ScaledRigid) may itself call the module, also its PROJ parts.
    done, reports = run_apart(
        """
        class NestedPoint:
            def __array__(self, dtype=None, copy=None):
                FORWARD.transform(np.array([1.0, 2.0]))
                proj.eastnorthmeters_at_latlon_to_epsg3857(np.array([1.0, 2.0]))
                return np.array([45.0, 10.0])

        class NestedFloat:
            def __float__(self):
                FORWARD.transform_angle(0.5)
                FORWARD.transform(np.array([1.0, 2.0]))
                proj.geopose_to_epsg3857(np.array([1.0, 2.0]), 3.0)
                return 30.0

        original = pelk.ScaledRigid
        depth = [0]

        def reentrant(rotation, translation, scale):
            if depth[0] < 3:
                depth[0] += 1
                proj.eastnorthmeters_at_latlon_to_epsg3857(np.array([10.0, 20.0]))
                Transformer("epsg:4326", "epsg:3857").transform(np.array([1.0, 2.0]))
                CRS("epsg:3857")
            return original(rotation, translation, scale)

        point = np.array([45.0, 10.0])
        check("point", lambda: FORWARD.transform(NestedPoint()).tolist() == FORWARD.transform(point).tolist())
        check("angle", lambda: FORWARD.transform_angle(NestedFloat()) == FORWARD.transform_angle(30.0))
        plain = proj.geopose_to_epsg3857(point, 30.0)
        check("pose", lambda: proj.geopose_to_epsg3857(NestedPoint(), NestedFloat()).rotation.tolist()
               == plain.rotation.tolist())
        pelk.ScaledRigid = reentrant
        check("class", lambda: proj.geopose_to_epsg3857(point, 30.0).translation.tolist()
               == plain.translation.tolist())
        """
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert reports == {name: (None, "True") for name in ("point", "angle", "pose", "class")}
