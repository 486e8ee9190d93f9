import copy
import pickle
import sys

import numpy as np
import pytest

import pelk
from pelk import backend

from _subprocess import run_python
from _support import UNINITIALISED_USES, NOT_INITIALISED, assert_not_initialised, uninitialised

NamedAxes2 = backend.NamedAxes2
NamedAxesTransformation = backend.NamedAxesTransformation
CompassAxes = backend.geo.CompassAxes
CRS = backend.proj.CRS
Transformer = backend.proj.Transformer

NORTH_EAST = (("north", "south"), ("east", "west"))


def matrix_of(source, target):
    return NamedAxesTransformation(source, target).matrix.tolist()


# --- module layout -----------------------------------------------------------


class TestModuleLayout:
    def test_names_and_submodules(self):
        assert backend.__name__ == "pelk.backend"
        assert backend.proj.__name__ == "pelk.backend.proj"
        assert backend.geo.__name__ == "pelk.backend.geo"
        assert sys.modules["pelk.backend.proj"] is backend.proj
        assert sys.modules["pelk.backend.geo"] is backend.geo

    @pytest.mark.parametrize(
        "module, names",
        [
            (backend, {"proj", "geo", "NamedAxes2", "NamedAxesTransformation"}),
            (
                backend.proj,
                {
                    "CRS",
                    "Transformer",
                    "eastnorthmeters_at_latlon_to_epsg3857",
                    "geopose_to_epsg3857",
                    "epsg4326_to_epsg3857",
                    "epsg3857_to_epsg4326",
                },
            ),
            (backend.geo, {"CompassAxes"}),
        ],
        ids=["backend", "proj", "geo"],
    )
    def test_public_names_and_no_docstring(self, module, names):
        assert {name for name in vars(module) if not name.startswith("_")} == names
        assert module.__doc__ is None

    def test_compass_axes_only_in_geo(self):
        assert not hasattr(backend, "CompassAxes")

    def test_named_axes_transformation_is_a_function(self):
        assert not isinstance(NamedAxesTransformation, type)
        assert callable(NamedAxesTransformation)

    @pytest.mark.parametrize(
        "cls, module, name, base",
        [
            (NamedAxes2, "pelk.backend", "NamedAxes2", "pybind11_object"),
            (CompassAxes, "pelk.backend.geo", "CompassAxes", "NamedAxes2"),
            (backend.proj.CRS, "pelk.backend.proj", "CRS", "pybind11_object"),
            (backend.proj.Transformer, "pelk.backend.proj", "Transformer", "pybind11_object"),
        ],
    )
    def test_class_identity(self, cls, module, name, base):
        assert cls.__module__ == module
        assert cls.__name__ == name
        assert cls.__qualname__ == name
        assert [b.__name__ for b in cls.__bases__] == [base]

    @pytest.mark.parametrize(
        "function, doc",
        [
            (
                NamedAxes2.__init__,
                "__init__(self: pelk.backend.NamedAxes2, axis1: Tuple[str, str], "
                "axis2: Tuple[str, str]) -> None\n",
            ),
            (
                NamedAxes2.__getitem__,
                "__getitem__(self: pelk.backend.NamedAxes2, arg0: int) -> Tuple[str, str]\n",
            ),
            (
                NamedAxesTransformation,
                "NamedAxesTransformation(arg0: pelk.backend.NamedAxes2, "
                "arg1: pelk.backend.NamedAxes2) -> pelk._rotation.Rotation2\n",
            ),
            (
                CompassAxes.__init__,
                "__init__(self: pelk.backend.geo.CompassAxes, axis1: str, axis2: str) -> None\n",
            ),
            (CRS.__init__, "__init__(self: pelk.backend.proj.CRS, desc: str) -> None\n"),
            (
                CRS.get_vector,
                "get_vector(self: pelk.backend.proj.CRS, name: str) -> numpy.ndarray[numpy.float64]\n",
            ),
            (CRS.__getstate__, "__getstate__(self: pelk.backend.proj.CRS) -> tuple\n"),
            (CRS.__setstate__, "__setstate__(self: pelk.backend.proj.CRS, arg0: tuple) -> None\n"),
            (
                Transformer.transform,
                "transform(self: pelk.backend.proj.Transformer, coords: numpy.ndarray[numpy.float64])"
                " -> numpy.ndarray[numpy.float64]\n",
            ),
            (
                Transformer.transform_inverse,
                "transform_inverse(self: pelk.backend.proj.Transformer,"
                " coords: numpy.ndarray[numpy.float64]) -> numpy.ndarray[numpy.float64]\n",
            ),
            (
                Transformer.__call__,
                "__call__(self: pelk.backend.proj.Transformer, coords: numpy.ndarray[numpy.float64])"
                " -> numpy.ndarray[numpy.float64]\n",
            ),
            (
                Transformer.transform_angle,
                "transform_angle(self: pelk.backend.proj.Transformer, angle: float) -> float\n",
            ),
            (
                Transformer.transform_angle_inverse,
                "transform_angle_inverse(self: pelk.backend.proj.Transformer, angle: float) -> float\n",
            ),
            (
                Transformer.inverse,
                "inverse(self: pelk.backend.proj.Transformer) -> pelk.backend.proj.Transformer\n",
            ),
            (
                Transformer.__getstate__,
                "__getstate__(self: pelk.backend.proj.Transformer) -> tuple\n",
            ),
            (
                Transformer.__setstate__,
                "__setstate__(self: pelk.backend.proj.Transformer, arg0: tuple) -> None\n",
            ),
            (
                backend.proj.eastnorthmeters_at_latlon_to_epsg3857,
                "eastnorthmeters_at_latlon_to_epsg3857(latlon: numpy.ndarray[numpy.float64])"
                " -> ScaledRigid\n",
            ),
            (
                backend.proj.geopose_to_epsg3857,
                "geopose_to_epsg3857(latlon: numpy.ndarray[numpy.float64], bearing: float)"
                " -> ScaledRigid\n",
            ),
        ],
        ids=["NamedAxes2.__init__", "__getitem__", "NamedAxesTransformation", "CompassAxes.__init__",
             "CRS.__init__", "get_vector", "CRS.__getstate__", "CRS.__setstate__", "transform",
             "transform_inverse", "__call__", "transform_angle", "transform_angle_inverse",
             "inverse", "Transformer.__getstate__", "Transformer.__setstate__", "eastnorth",
             "geopose"],
    )
    def test_signature_text(self, function, doc):
        # Transformer.__init__ has four overloads: see its own test.
        assert function.__doc__ == doc


class TestStandaloneImport:
    """The extension imported by itself, outside its package."""

    def test_names_and_submodules(self, run_standalone):
        result = run_standalone(
            """
            import backend
            result = {
                "name": backend.__name__,
                "proj": backend.proj.__name__,
                "geo": backend.geo.__name__,
                "registered": [sys.modules.get("backend.proj") is backend.proj,
                               sys.modules.get("backend.geo") is backend.geo],
                "class_module": backend.geo.CompassAxes.__module__,
                "doc": backend.NamedAxesTransformation.__doc__,
            }
            """
        )
        assert result == {
            "name": "backend",
            "proj": "backend.proj",
            "geo": "backend.geo",
            "registered": [True, True],
            "class_module": "backend.geo",
            "doc": "NamedAxesTransformation(arg0: backend.NamedAxes2, arg1: backend.NamedAxes2)"
            " -> pelk::Rotation<double, 2ul>\n",
        }

    def test_transformation_without_rotation_class(self, run_standalone):
        result = run_standalone(
            """
            import backend
            CompassAxes = backend.geo.CompassAxes
            NamedAxes2 = backend.NamedAxes2
            outcomes = []
            for source, target in [
                (CompassAxes("north", "east"), CompassAxes("east", "north")),
                (NamedAxes2(("a", "b"), ("c", "d")), NamedAxes2(("a", "b"), ("e", "f"))),
                (None, CompassAxes("north", "east")),
            ]:
                try:
                    backend.NamedAxesTransformation(source, target)
                    outcomes.append(None)
                except Exception as exc:
                    outcomes.append(describe(exc))
            result = outcomes
            """
        )
        unregistered, not_corresponding, none_argument = result
        assert unregistered == {
            "type": "TypeError",
            "message": "Unable to convert function return value to a Python type! The signature was\n"
            "\t(arg0: backend.NamedAxes2, arg1: backend.NamedAxes2) -> pelk::Rotation<double, 2ul>",
            "cause_type": "TypeError",
            "cause": "Unregistered type : pelk::Rotation<double, 2ul>",
        }
        # Argument and correspondence failures come before the result conversion.
        assert not_corresponding["type"] == "ValueError"
        assert not_corresponding["message"] == "Named axes do not correspond"
        assert none_argument["type"] == "TypeError"
        assert none_argument["message"].startswith("NamedAxesTransformation(): incompatible function")

    def test_second_registration_fails_the_import(self, run_standalone):
        # The package's copy already registered every native type.
        result = run_standalone(
            """
            try:
                import backend
            except BaseException as exc:
                result = [describe(exc), "backend" in sys.modules]
            """,
            import_package_first=True,
        )
        described, left_in_sys_modules = result
        assert described["type"] == "ImportError"
        assert described["message"] == 'generic_type: type "CRS" is already registered!'
        assert not left_in_sys_modules


# --- NamedAxes2 --------------------------------------------------------------


class TestNamedAxes2:
    @pytest.mark.parametrize(
        "args, kwargs, expected",
        [
            (NORTH_EAST, {}, NORTH_EAST),
            ((), {"axis1": ("north", "south"), "axis2": ("east", "west")}, NORTH_EAST),
            ((("north", "south"),), {"axis2": ("east", "west")}, NORTH_EAST),
            ((["north", "south"], ["east", "west"]), {}, NORTH_EAST),
            (("ab", "cd"), {}, (("a", "b"), ("c", "d"))),
            ((("", ""), ("", "")), {}, (("", ""), ("", ""))),
            ((("a", "a"), ("a", "a")), {}, (("a", "a"), ("a", "a"))),
            (((b"north", bytearray(b"south")), ("e", "w")), {}, (("north", "south"), ("e", "w"))),
            ((("nörd", "süd"), ("€", "w")), {}, (("nörd", "süd"), ("€", "w"))),
        ],
        ids=["tuples", "keywords", "mixed", "lists", "two-char-str", "empty", "repeated", "bytes", "utf8"],
    )
    def test_construct_and_read(self, args, kwargs, expected):
        axes = NamedAxes2(*args, **kwargs)
        assert (axes[0], axes[1]) == expected
        assert all(type(axis) is tuple for axis in (axes[0], axes[1]))

    @pytest.mark.parametrize(
        "axis1",
        [
            ("a",),
            ("a", "b", "c"),
            (1, 2),
            ("a", 2),
            {"a", "b"},
            {"a": 1, "b": 2},
            iter(["a", "b"]),
            (x for x in ["a", "b"]),
            None,
            5,
            ("\udc80", "b"),  # a str without a UTF-8 encoding
        ],
        ids=["one", "three", "numbers", "second-number", "set", "dict", "iterator",
             "generator", "None", "int", "lone-surrogate"],
    )
    def test_bad_axis(self, axis1):
        with pytest.raises(TypeError, match=r"^__init__\(\): incompatible constructor arguments"):
            NamedAxes2(axis1, ("c", "d"))
        with pytest.raises(TypeError):
            NamedAxes2(("c", "d"), axis1)
        assert NamedAxes2(("a", "b"), ("c", "d"))[1] == ("c", "d")

    def test_missing_or_extra_arguments(self):
        with pytest.raises(TypeError):
            NamedAxes2(("a", "b"))
        with pytest.raises(TypeError):
            NamedAxes2(("a", "b"), ("c", "d"), ("e", "f"))
        with pytest.raises(TypeError):
            NamedAxes2(("a", "b"), axis3=("c", "d"))

    def test_length_error_passes_through(self):
        class NoLength:
            def __len__(self):
                raise ZeroDivisionError("no length")

            def __getitem__(self, index):
                return "a"

        with pytest.raises(ZeroDivisionError, match="^no length$"):
            NamedAxes2(NoLength(), ("c", "d"))

    def test_invalid_utf8_fails_only_when_read(self):
        axes = NamedAxes2((b"\xff", "south"), ("east", "west"))
        with pytest.raises(UnicodeDecodeError):
            axes[0]
        assert axes[1] == ("east", "west")
        with pytest.raises(UnicodeDecodeError):
            list(axes)

    @pytest.mark.parametrize(
        "index, expected",
        [(0, ("north", "south")), (1, ("east", "west")), (True, ("east", "west")),
         (False, ("north", "south")), (np.int64(1), ("east", "west"))],
    )
    def test_index(self, index, expected):
        assert NamedAxes2(*NORTH_EAST)[index] == expected

    @pytest.mark.parametrize(
        "index, error",
        [(2, IndexError), (2**64 - 1, IndexError), (-1, TypeError), (2**64, TypeError),
         (1.0, TypeError), ("0", TypeError), (None, TypeError)],
    )
    def test_bad_index(self, index, error):
        axes = NamedAxes2(*NORTH_EAST)
        with pytest.raises(error):
            axes[index]
        assert axes[1] == ("east", "west")

    def test_index_by_keyword_or_len(self):
        axes = NamedAxes2(*NORTH_EAST)
        with pytest.raises(TypeError):
            axes.__getitem__(index=0)
        with pytest.raises(TypeError):
            len(axes)

    def test_iteration_stops_after_two_axes(self):
        axes = NamedAxes2(*NORTH_EAST)
        assert list(axes) == list(NORTH_EAST)
        first, second = axes
        assert (first, second) == NORTH_EAST
        assert ("east", "west") in axes
        assert ("up", "down") not in axes

    def test_reads_are_fresh_tuples(self):
        axes = NamedAxes2(*NORTH_EAST)
        assert axes[0] == axes[0]
        assert axes[0] is not axes[0]

    def test_plain_object_semantics(self):
        axes = NamedAxes2(*NORTH_EAST)
        assert axes == axes
        assert axes != NamedAxes2(*NORTH_EAST)
        with pytest.raises(AttributeError):
            axes.extra = 1
        assert not hasattr(axes, "__dict__")
        with pytest.raises(TypeError):
            memoryview(axes)

    @pytest.mark.parametrize("operation", [pickle.dumps, copy.copy, copy.deepcopy])
    def test_not_picklable(self, operation):
        with pytest.raises(TypeError):
            operation(NamedAxes2(*NORTH_EAST))


# --- CompassAxes -------------------------------------------------------------


class TestCompassAxes:
    @pytest.mark.parametrize(
        "directions, expected",
        [
            (("north", "east"), (("north", "south"), ("east", "west"))),
            (("east", "south"), (("east", "west"), ("south", "north"))),
            (("north", "north"), (("north", "south"), ("north", "south"))),
            (("north", "south"), (("north", "south"), ("south", "north"))),
            (("west", "south"), (("west", "east"), ("south", "north"))),
        ],
    )
    def test_opposites_filled_in(self, directions, expected):
        axes = CompassAxes(*directions)
        assert (axes.axis1, axes.axis2) == expected
        assert (axes[0], axes[1]) == expected
        assert list(axes) == list(expected)

    def test_keywords_and_bytes(self):
        axes = CompassAxes(axis2="east", axis1=b"north")
        assert (axes.axis1, axes.axis2) == (("north", "south"), ("east", "west"))

    @pytest.mark.parametrize(
        "axis1, axis2, named",
        [
            ("North", "east", "North"),
            ("NORTH", "east", "NORTH"),
            (" north", "east", " north"),
            ("north ", "east", "north "),
            ("n", "east", "n"),
            ("up", "left", "up"),
            ("north", "up", "up"),
            ("", "north", ""),
            ("north", "", ""),
        ],
    )
    def test_invalid_direction(self, axis1, axis2, named):
        with pytest.raises(ValueError) as excinfo:
            CompassAxes(axis1, axis2)
        assert str(excinfo.value) == "Got invalid compass direction " + named
        assert CompassAxes("north", "east").axis1 == ("north", "south")

    @pytest.mark.parametrize(
        "direction, shown",
        [
            pytest.param(b"\x80", "\\x80", id="continuation-byte"),
            pytest.param(b"caf\xc3\xa9\xff", "caf\u00e9\\xff", id="after-valid-text"),
            pytest.param(b"\xe2\x82", "\\xe2\\x82", id="cut-short"),
            pytest.param(b"\xe2\x82north", "\\xe2\\x82north", id="cut-short-then-ascii"),
            pytest.param(b"\xc0\xaf", "\\xc0\\xaf", id="overlong"),
            pytest.param(b"\xed\xa0\x80", "\\xed\\xa0\\x80", id="surrogate"),
            pytest.param(b"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", id="past-U+10FFFF"),
            pytest.param(b"\xfe\xff", "\\xfe\\xff", id="never-in-utf8"),
            pytest.param(b"\x80\0\xff", "\\x80", id="ends-at-NUL"),
            pytest.param(b"a\0\xff", "a", id="cut-at-NUL-before"),
            pytest.param(b"\\x80", "\\x80", id="backslash-text"),
        ],
    )
    @pytest.mark.parametrize("position", [0, 1])
    def test_direction_that_is_not_utf8(self, direction, shown, position):
        directions = [b"north", b"east"]
        directions[position] = direction
        with pytest.raises(ValueError) as excinfo:
            CompassAxes(*directions)
        assert type(excinfo.value) is ValueError
        assert excinfo.value.args == ("Got invalid compass direction " + shown,)

    def test_first_direction_is_examined_first(self):
        with pytest.raises(ValueError) as excinfo:
            CompassAxes(b"\xff", b"\xfe")
        assert excinfo.value.args == ("Got invalid compass direction \\xff",)

    @pytest.mark.parametrize(
        "args",
        [(("north", "south"), ("east", "west")), (None, "east"), ("north", None), (1, "east"),
         ("north",)],
        ids=["pairs", "None-first", "None-second", "number", "missing"],
    )
    def test_bad_arguments(self, args):
        with pytest.raises(TypeError):
            CompassAxes(*args)

    def test_is_named_axes(self):
        axes = CompassAxes("north", "east")
        assert isinstance(axes, NamedAxes2)
        assert type(axes) is CompassAxes

    @pytest.mark.parametrize("name", ["axis1", "axis2"])
    def test_properties_read_only(self, name):
        axes = CompassAxes("north", "east")
        with pytest.raises(AttributeError):
            setattr(axes, name, ("a", "b"))
        with pytest.raises(AttributeError):
            delattr(axes, name)
        assert axes.axis1 == ("north", "south")

    def test_reads_are_fresh_tuples_and_instances_distinct(self):
        axes = CompassAxes("north", "east")
        assert axes.axis1 == axes.axis1
        assert axes.axis1 is not axes.axis1
        assert axes != CompassAxes("north", "east")
        assert not hasattr(axes, "__dict__")


# --- NamedAxesTransformation -------------------------------------------------


class TestNamedAxesTransformation:
    @pytest.mark.parametrize(
        "source, target, matrix",
        [
            (("north", "east"), ("north", "east"), [[1, 0], [0, 1]]),
            (("north", "east"), ("east", "north"), [[0, 1], [1, 0]]),
            (("north", "east"), ("south", "east"), [[-1, 0], [0, 1]]),
            (("north", "east"), ("west", "south"), [[0, -1], [-1, 0]]),
            (("east", "north"), ("north", "west"), [[0, 1], [-1, 0]]),
            (("north", "south"), ("north", "south"), [[1, -1], [-1, 1]]),
        ],
    )
    def test_compass_matrices(self, source, target, matrix):
        result = NamedAxesTransformation(CompassAxes(*source), CompassAxes(*target))
        assert isinstance(result, pelk.Rotation2)
        assert result.matrix.dtype == np.float64
        assert result.matrix.tolist() == matrix

    def test_rows_are_target_axes_and_columns_source_axes(self):
        # 2 east and 1 north, in axes (east, north), is 1 north and -2 west in
        # axes (north, west).
        result = NamedAxesTransformation(CompassAxes("east", "north"), CompassAxes("north", "west"))
        assert (result.matrix @ np.array([2.0, 1.0])).tolist() == [1.0, -2.0]

    def test_named_axes_and_subclasses(self):
        class Sub(NamedAxes2):
            pass

        repeated = NamedAxes2(("a", "b"), ("a", "b"))
        assert matrix_of(repeated, repeated) == [[1, 1], [1, 1]]
        source = Sub(("a", "b"), ("c", "d"))
        assert matrix_of(source, NamedAxes2(("d", "c"), ("a", "b"))) == [[0, -1], [1, 0]]

    def test_arguments_unchanged(self):
        source, target = CompassAxes("north", "east"), CompassAxes("east", "north")
        NamedAxesTransformation(source, target)
        assert list(source) == [("north", "south"), ("east", "west")]
        assert list(target) == [("east", "west"), ("north", "south")]

    @pytest.mark.parametrize(
        "source, target",
        [
            (NamedAxes2(("a", "b"), ("c", "d")), NamedAxes2(("a", "b"), ("e", "f"))),
            (NamedAxes2(("a", "b"), ("c", "d")), NamedAxes2(("a", "b"), ("c", "e"))),
            (NamedAxes2(("a", "b"), ("c", "d")), NamedAxes2(("e", "a"), ("c", "d"))),
            (CompassAxes("north", "east"), CompassAxes("north", "north")),
            (CompassAxes("north", "north"), CompassAxes("north", "east")),
            (NamedAxes2(("North", "south"), ("east", "west")), CompassAxes("north", "east")),
        ],
        ids=["row-zero", "negative-mismatch", "reversed-mismatch", "column-zero",
             "repeated-source", "letter-case"],
    )
    def test_do_not_correspond(self, source, target):
        with pytest.raises(ValueError) as excinfo:
            NamedAxesTransformation(source, target)
        assert str(excinfo.value) == "Named axes do not correspond"
        assert matrix_of(_compass(), _compass()) == [[1, 0], [0, 1]]

    @pytest.mark.parametrize(
        "args, kwargs",
        [
            ((None, CompassAxes("north", "east")), {}),
            ((CompassAxes("north", "east"), None), {}),
            ((None, None), {}),
            ((("north", "south"), CompassAxes("north", "east")), {}),
            ((CompassAxes("north", "east"),), {"arg1": CompassAxes("north", "east")}),
            ((), {"arg0": CompassAxes("north", "east"), "arg1": CompassAxes("north", "east")}),
            ((CompassAxes("north", "east"),), {}),
        ],
        ids=["None-source", "None-target", "None-both", "tuple", "keyword", "keywords", "missing"],
    )
    def test_bad_arguments(self, args, kwargs):
        with pytest.raises(TypeError, match=r"^NamedAxesTransformation\(\): incompatible function"):
            NamedAxesTransformation(*args, **kwargs)

    def test_rotation_result(self):
        result = NamedAxesTransformation(CompassAxes("north", "east"), CompassAxes("east", "north"))
        with pytest.raises(AttributeError):
            result.matrix = np.eye(2)
        # Each result owns its value: a second call gives a separate object.
        other = NamedAxesTransformation(CompassAxes("north", "east"), CompassAxes("north", "east"))
        assert result.matrix.tolist() == [[0, 1], [1, 0]]
        assert other.matrix.tolist() == [[1, 0], [0, 1]]


# --- uninitialised instances -------------------------------------------------


def _compass():
    return CompassAxes("north", "east")


@pytest.mark.parametrize("use", list(UNINITIALISED_USES))
def test_uninitialised_instance_is_refused(use):
    assert_not_initialised(UNINITIALISED_USES[use])


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda: uninitialised(CompassAxes).axis1, "pelk.backend.geo.CompassAxes"),
        (lambda: uninitialised(Transformer).inverse(), "pelk.backend.proj.Transformer"),
    ],
    ids=["CompassAxes", "Transformer"],
)
def test_uninitialised_message_names_the_class(call, name):
    assert assert_not_initialised(call) == name + " " + NOT_INITIALISED


@pytest.mark.parametrize(
    "call",
    [
        lambda: NamedAxes2.__getitem__(None, 0),
        lambda: CompassAxes.axis1.fget(None),
        lambda: CompassAxes.__init__(None, "north", "east"),
        lambda: CRS.get_vector(None, "north"),
        lambda: CRS.__getstate__(None),
        lambda: Transformer.transform(None, np.array([45.0, 10.0])),
        lambda: Transformer.inverse(None),
        lambda: Transformer.from_crs.fget(None),
        lambda: Transformer.__getstate__(None),
    ],
    ids=["getitem", "axis1", "init", "get_vector", "CRS.__getstate__", "transform", "inverse",
         "from_crs", "Transformer.__getstate__"],
)
def test_none_as_self_is_refused(call):
    with pytest.raises(TypeError):
        call()


def test_uninitialised_can_be_initialised_later():
    axes = uninitialised(CompassAxes)
    axes.__init__("east", "north")
    assert axes.axis1 == ("east", "west")


# --- calls that must not end the process -----------------------------------------

# Each runs in its own interpreter: an abort would otherwise end the session.
REFUSED_CALLS = {
    "object-reduce": "object.__reduce__(NamedAxes2(('a', 'b'), ('c', 'd')))",
    "parent-init-on-compass": "NamedAxes2.__init__(CompassAxes('north', 'east'), ('a', 'b'), ('c', 'd'))",
    "parent-init-on-new-compass": (
        "NamedAxes2.__init__(CompassAxes.__new__(CompassAxes), ('a', 'b'), ('c', 'd'))"
    ),
    "pickle-0-named": "pickle.dumps(NamedAxes2(('a', 'b'), ('c', 'd')), protocol=0)",
    "pickle-1-compass": "pickle.dumps(CompassAxes('north', 'east'), protocol=1)",
    "reduce-named": "NamedAxes2(('a', 'b'), ('c', 'd')).__reduce__()",
    "pickle-0-rotation": "pickle.dumps(pelk.Rotation2(), protocol=0)",
}


@pytest.mark.parametrize("call", list(REFUSED_CALLS.values()), ids=list(REFUSED_CALLS))
def test_refused_without_ending_the_process(call):
    completed = run_python(
        f"""
        import pickle
        import pelk
        from pelk.backend import NamedAxes2
        from pelk.backend.geo import CompassAxes
        try:
            {call}
        except TypeError:
            print("TypeError")
        else:
            print("accepted")
        """
    )
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.strip() == "TypeError"
