import copy
import math
import os
import pickle
import re
import shutil
import subprocess
from concurrent.futures import ProcessPoolExecutor
from multiprocessing import get_context

import numpy as np
import pytest

from pelk import backend

from _subprocess import run_python
from _support import assert_fresh_float64, assert_not_initialised, uninitialised

proj = backend.proj
CRS = proj.CRS
Transformer = proj.Transformer

# Engineering CRSs written out, so the outcome does not hang on PROJ's database.
_ENG = 'ENGCRS["eng",EDATUM["d"],CS[Cartesian,2],{axes}{usage}]'
_AXIS = 'AXIS["{name}",{direction},LENGTHUNIT["metre",1]]'
_USAGE = ',USAGE[SCOPE["s"],BBOX[-10,-10,10,10]]'


def engineering(first, second, with_area=True):
    axes = _AXIS.format(name="x", direction=first) + "," + _AXIS.format(name="y", direction=second)
    return _ENG.format(axes=axes, usage=_USAGE if with_area else "")


OVERLOADS = (
    "__init__(): incompatible constructor arguments. The following argument types are supported:\n"
    "    1. pelk.backend.proj.Transformer(from_crs: str, to_crs: str)\n"
    "    2. pelk.backend.proj.Transformer(from_crs: pelk.backend.proj.CRS, to_crs: str)\n"
    "    3. pelk.backend.proj.Transformer(from_crs: str, to_crs: pelk.backend.proj.CRS)\n"
    "    4. pelk.backend.proj.Transformer(from_crs: pelk.backend.proj.CRS, to_crs: pelk.backend.proj.CRS)\n"
    "\n"
    "Invoked with: "
)

CRS_CAST_ERROR = (
    "Unable to cast Python instance of type <class '{}'> to C++ type "
    "'std::shared_ptr<pelk::proj::CRS>'"
)

POINT = np.array([45.0, 10.0])


def state_of(crs):
    return crs.__getstate__()


def descriptions(transformer):
    return (state_of(transformer.from_crs)[0], state_of(transformer.to_crs)[0])


# --- CRS -----------------------------------------------------------------------


class TestCRS:
    @pytest.mark.parametrize(
        "desc", ["epsg:4326", "EPSG:4326", "epsg:3857", "epsg:4326\x00junk"]
    )
    def test_state_is_the_description_as_given(self, desc):
        # PROJ reads up to the NUL; the description is kept whole.
        assert CRS(desc).__getstate__() == (desc,)

    def test_bytes_and_keyword(self):
        assert CRS(b"epsg:3857").__getstate__() == ("epsg:3857",)
        assert CRS(desc="epsg:3857").__getstate__() == ("epsg:3857",)

    @pytest.mark.parametrize(
        "desc, vectors",
        [
            ("epsg:3857", {"east": [1, 0], "west": [-1, 0], "north": [0, 1], "south": [0, -1]}),
            ("epsg:4326", {"north": [1, 0], "south": [-1, 0], "east": [0, 1], "west": [0, -1]}),
        ],
    )
    def test_get_vector(self, desc, vectors):
        crs = CRS(desc)
        for name, expected in vectors.items():
            vector = crs.get_vector(name)
            assert_fresh_float64(vector, (2,))
            assert vector.tolist() == expected
        assert crs.get_vector(name="north").tolist() == vectors["north"]

    @pytest.mark.parametrize("name", ["North", "up", "", " east"])
    def test_get_vector_unknown_direction(self, crs3857, name):
        with pytest.raises(ValueError) as excinfo:
            crs3857.get_vector(name)
        assert str(excinfo.value) == "Invalid axis direction"
        assert crs3857.get_vector("east").tolist() == [1, 0]

    @pytest.mark.parametrize("name", [None, 5])
    def test_get_vector_bad_argument(self, crs3857, name):
        with pytest.raises(TypeError, match=r"^get_vector\(\): incompatible function arguments"):
            crs3857.get_vector(name)

    @pytest.mark.parametrize("args", [(None,), (5,), (), ("epsg:4326", "epsg:3857")],
                             ids=["None", "int", "missing", "two"])
    def test_bad_argument(self, args):
        with pytest.raises(TypeError) as excinfo:
            CRS(*args)
        assert str(excinfo.value).startswith(
            "__init__(): incompatible constructor arguments. The following argument types are"
            " supported:\n    1. pelk.backend.proj.CRS(desc: str)\n\nInvoked with: "
        )

    @pytest.mark.parametrize(
        "desc, error, message",
        [
            ("nonsense", RuntimeError, re.escape("Failed to create CRS.\nReason: ") + ".+"),
            ("epsg:99999", RuntimeError, re.escape("Failed to create CRS.\nReason: ") + ".+"),
            ("epsg:4979", RuntimeError, re.escape("Expected number of axes 2, got 3")),
            ("epsg:5714", RuntimeError, re.escape("Expected number of axes 2, got 1")),
            (engineering("east", "up"), ValueError, re.escape("Got invalid compass direction up")),
            (engineering("up", "down"), ValueError, re.escape("Got invalid compass direction up")),
            (engineering("east", "north", with_area=False), RuntimeError,
             # The reason is whatever error number the shared context holds.
             re.escape("Failed to get area-of-use.\nReason: ") + ".+"),
        ],
        ids=["unresolved", "unknown-code", "three-axes", "one-axis", "second-up", "both-bad",
             "no-area"],
    )
    def test_rejected_description(self, desc, error, message):
        with pytest.raises(error, match=f"^{message}$"):
            CRS(desc)
        # The shared context is usable at once.
        assert CRS("epsg:3857").get_vector("north").tolist() == [0, 1]

    def test_engineering_crs_accepted(self):
        assert CRS(engineering("east", "north")).get_vector("north").tolist() == [0, 1]

    def test_distinct_objects(self):
        first, second = CRS("epsg:4326"), CRS("epsg:4326")
        assert first is not second
        assert first != second
        assert first == first

    def test_second_init_changes_nothing(self, crs4326):
        assert crs4326.__init__("epsg:3857") is None
        assert crs4326.__setstate__(("epsg:3857",)) is None
        assert crs4326.__getstate__() == ("epsg:4326",)
        assert crs4326.get_vector("north").tolist() == [1, 0]

    def test_no_extra_attributes(self, crs4326):
        with pytest.raises(AttributeError):
            crs4326.label = "x"
        assert not hasattr(crs4326, "__dict__")

    def test_subclass_accepted(self):
        class MyCRS(CRS):
            pass

        mine = MyCRS("epsg:3857")
        transformer = Transformer("epsg:4326", mine)
        assert transformer.to_crs is mine
        assert transformer.transform(POINT).tolist() == proj.epsg4326_to_epsg3857.transform(POINT).tolist()


class TestCRSPickling:
    @pytest.mark.parametrize("protocol", [2, pickle.DEFAULT_PROTOCOL, pickle.HIGHEST_PROTOCOL])
    def test_round_trip(self, protocol):
        crs = CRS("EPSG:4326")
        clone = pickle.loads(pickle.dumps(crs, protocol=protocol))
        assert type(clone) is CRS
        assert clone is not crs
        assert clone.__getstate__() == ("EPSG:4326",)
        assert clone.get_vector("east").tolist() == [0, 1]

    @pytest.mark.parametrize("operation", [copy.copy, copy.deepcopy])
    def test_copies_are_new_objects(self, crs4326, operation):
        clone = operation(crs4326)
        assert clone is not crs4326
        assert clone.__getstate__() == ("epsg:4326",)

    @pytest.mark.parametrize(
        "state, error, message",
        [
            ((), RuntimeError, "Invalid state"),
            (("epsg:4326", "epsg:3857"), RuntimeError, "Invalid state"),
            ((5,), RuntimeError, "Unable to cast Python instance of type <class 'int'> to C++ type '"),
            ((None,), RuntimeError,
             "Unable to cast Python instance of type <class 'NoneType'> to C++ type '"),
            (["epsg:4326"], TypeError, "__setstate__(): incompatible constructor arguments"),
            ("epsg:4326", TypeError, "__setstate__(): incompatible constructor arguments"),
            (None, TypeError, "__setstate__(): incompatible constructor arguments"),
            (("nonsense",), RuntimeError, "Failed to create CRS.\nReason: "),
        ],
        ids=["empty", "two", "number", "None", "list", "str", "None-state", "unresolved"],
    )
    def test_bad_state(self, state, error, message):
        crs = uninitialised(CRS)
        with pytest.raises(error) as excinfo:
            crs.__setstate__(state)
        text = str(excinfo.value)
        if message == "Invalid state":
            assert text == message
        else:
            assert text.startswith(message)
        # A failed __setstate__ leaves the object uninitialised, and it can
        # still be initialised afterwards.
        assert_not_initialised(lambda: crs.get_vector("north"))
        crs.__setstate__(("epsg:3857",))
        assert crs.get_vector("north").tolist() == [0, 1]

    def test_cast_error_names_the_string_type(self):
        with pytest.raises(RuntimeError) as excinfo:
            uninitialised(CRS).__setstate__((5,))
        assert re.fullmatch(
            r"Unable to cast Python instance of type <class 'int'> to C\+\+ type "
            r"'std::(string|__cxx11::basic_string<char, .*>)'",
            str(excinfo.value),
        )

    def test_state_may_be_a_tuple_subclass(self):
        class State(tuple):
            pass

        crs = uninitialised(CRS)
        crs.__setstate__(State(["epsg:3857"]))
        assert crs.__getstate__() == ("epsg:3857",)


# --- Transformer ---------------------------------------------------------------


class TestTransformerConstruction:
    def test_from_descriptions(self):
        transformer = Transformer("epsg:4326", "epsg:3857")
        assert descriptions(transformer) == ("epsg:4326", "epsg:3857")
        assert transformer.from_crs is transformer.from_crs

    def test_shared_crs_is_returned_itself(self, crs4326, crs3857):
        assert Transformer(crs4326, "epsg:3857").from_crs is crs4326
        assert Transformer("epsg:4326", crs3857).to_crs is crs3857
        both = Transformer(crs4326, crs3857)
        assert (both.from_crs, both.to_crs) == (crs4326, crs3857)

    def test_description_creates_a_new_crs_each_time(self):
        first = Transformer("epsg:4326", "epsg:4326")
        second = Transformer("epsg:4326", "epsg:3857")
        assert first.from_crs is not first.to_crs
        assert first.from_crs is not second.from_crs
        assert descriptions(first) == ("epsg:4326", "epsg:4326")

    @pytest.mark.parametrize(
        "make",
        [
            lambda s, t: Transformer(s, to_crs=t),
            lambda s, t: Transformer(from_crs=s, to_crs=t),
            lambda s, t: Transformer(to_crs=t, from_crs=s),
        ],
        ids=["one-keyword", "keywords", "reversed-keywords"],
    )
    @pytest.mark.parametrize("source_is_crs", [False, True])
    @pytest.mark.parametrize("target_is_crs", [False, True])
    def test_keywords_in_any_mix(self, make, source_is_crs, target_is_crs):
        source = CRS("epsg:4326") if source_is_crs else "epsg:4326"
        target = CRS("epsg:3857") if target_is_crs else "epsg:3857"
        transformer = make(source, target)
        assert descriptions(transformer) == ("epsg:4326", "epsg:3857")
        if source_is_crs:
            assert transformer.from_crs is source
        if target_is_crs:
            assert transformer.to_crs is target

    @pytest.mark.parametrize(
        "args, invoked",
        [
            ((None, "epsg:3857"), "None, 'epsg:3857'"),
            (("epsg:4326", None), "'epsg:4326', None"),
            ((None, None), "None, None"),
            ((4326, 3857), "4326, 3857"),
        ],
    )
    def test_bad_arguments_list_the_overloads(self, args, invoked):
        with pytest.raises(TypeError) as excinfo:
            Transformer(*args)
        assert str(excinfo.value) == OVERLOADS + invoked

    def test_none_with_a_crs_and_missing_argument(self, crs4326):
        for args in [(crs4326, None), (None, crs4326), (crs4326,)]:
            with pytest.raises(TypeError, match=re.escape(OVERLOADS)):
                Transformer(*args)
        with pytest.raises(TypeError, match=re.escape(OVERLOADS)):
            Transformer("epsg:4326", to_crs=None)

    def test_overloads_in_docstring(self):
        lines = [line for line in Transformer.__init__.__doc__.splitlines() if line[:2] in
                 ("1.", "2.", "3.", "4.")]
        assert lines == [
            "1. __init__(self: pelk.backend.proj.Transformer, from_crs: str, to_crs: str) -> None",
            "2. __init__(self: pelk.backend.proj.Transformer, from_crs: pelk.backend.proj.CRS,"
            " to_crs: str) -> None",
            "3. __init__(self: pelk.backend.proj.Transformer, from_crs: str,"
            " to_crs: pelk.backend.proj.CRS) -> None",
            "4. __init__(self: pelk.backend.proj.Transformer, from_crs: pelk.backend.proj.CRS,"
            " to_crs: pelk.backend.proj.CRS) -> None",
        ]

    @pytest.mark.parametrize(
        "source, target, error, message",
        [
            ("nonsense", "epsg:3857", RuntimeError, "Failed to create CRS.\nReason: "),
            # The source fails first; the target is not resolved.
            ("nonsense", "epsg:4979", RuntimeError, "Failed to create CRS.\nReason: "),
            ("epsg:4326", "epsg:4979", RuntimeError, "Expected number of axes 2, got 3"),
            ("epsg:4326", engineering("east", "up"), ValueError,
             "Got invalid compass direction up"),
            ("epsg:3857", engineering("north", "north"), ValueError,
             "Named axes do not correspond"),
            ("epsg:4326", engineering("east", "north"), RuntimeError,
             "Failed to create Transformer.\nReason: "),
        ],
        ids=["bad-source", "both-bad", "three-axes-target", "bad-direction", "not-corresponding",
             "no-operation"],
    )
    def test_failures(self, source, target, error, message):
        with pytest.raises(error) as excinfo:
            Transformer(source, target)
        text = str(excinfo.value)
        if message.endswith("Reason: "):
            assert text.startswith(message) and len(text) > len(message)
        else:
            assert text == message
        assert Transformer("epsg:4326", "epsg:3857").transform(POINT).tolist() == \
            proj.epsg4326_to_epsg3857.transform(POINT).tolist()

    def test_second_init_changes_nothing(self, transformer):
        assert transformer.__init__("epsg:3857", "epsg:4326") is None
        assert descriptions(transformer) == ("epsg:4326", "epsg:3857")


class TestTransformerUse:
    def test_transform_and_call_agree(self, transformer):
        forward = transformer.transform(POINT)
        assert_fresh_float64(forward, (2,))
        assert transformer(POINT).tolist() == forward.tolist()
        assert transformer(coords=POINT).tolist() == forward.tolist()
        assert transformer.transform(coords=POINT).tolist() == forward.tolist()
        back = transformer.transform_inverse(forward)
        assert_fresh_float64(back, (2,))
        assert back == pytest.approx(POINT, rel=1e-12)

    def test_equator_origin(self, transformer):
        assert transformer.transform(np.array([0.0, 0.0])).tolist() == [0.0, 0.0]

    @pytest.mark.parametrize(
        "coords",
        [
            [45, 10],
            (45.0, 10.0),
            np.array([45, 10], dtype=np.int32),
            np.array([45, 10], dtype=np.float32),
            np.array([45.0, 10.0], dtype=">f8"),
            np.array([45.0, 0.0, 10.0, 0.0])[::2],
        ],
        ids=["list", "tuple", "int32", "float32", "big-endian", "strided"],
    )
    def test_array_likes_convert(self, transformer, coords):
        assert transformer.transform(coords).tolist() == transformer.transform(POINT).tolist()

    def test_caller_array_untouched(self, transformer):
        point = POINT.copy()
        point.flags.writeable = False
        result = transformer.transform(point)
        assert point.tolist() == [45.0, 10.0]
        result[0] = 0.0
        assert transformer.transform(point)[0] != 0.0

    @pytest.mark.parametrize(
        "coords",
        [None, 5, "ab", np.zeros(3), np.zeros((2, 2)), np.zeros((1, 2)), [[1, 2], [3]], [1, "x"], []],
        ids=["None", "number", "str", "shape-3", "shape-2x2", "shape-1x2", "ragged", "mixed",
             "empty"],
    )
    @pytest.mark.parametrize("method", ["transform", "transform_inverse", "__call__"])
    def test_bad_coords(self, transformer, coords, method):
        with pytest.raises(TypeError, match=rf"^{re.escape(method)}\(\): incompatible function"):
            getattr(transformer, method)(coords)
        assert transformer.transform(POINT).tolist() == proj.epsg4326_to_epsg3857.transform(POINT).tolist()

    def test_point_outside_projection(self, transformer):
        expected = transformer.transform(POINT).tolist()
        result = transformer.transform(np.array([100.0, 0.0]))
        assert result.shape == (2,)
        assert not np.isfinite(result).any()
        assert transformer.transform(POINT).tolist() == expected

    @pytest.mark.parametrize(
        "angle", [0.0, math.pi / 4, math.pi / 2, math.pi, -math.pi / 2, 3.0, -2.5, 7.0]
    )
    def test_angle_swap_of_axes(self, transformer, angle):
        # Axes (north, east) to (east, north): the angle becomes atan2(cos a, sin a).
        expected = math.atan2(math.cos(angle), math.sin(angle))
        assert transformer.transform_angle(angle) == expected
        assert transformer.transform_angle_inverse(angle) == expected
        assert -math.pi <= transformer.transform_angle(angle) <= math.pi

    @pytest.mark.parametrize(
        "angle, expected",
        [(0.0, math.pi / 2), (math.pi, -math.pi / 2), (math.pi / 2, 6.123233995736766e-17),
         (-math.pi / 2, math.pi)],
    )
    def test_angle_values(self, transformer, angle, expected):
        assert transformer.transform_angle(angle) == expected
        assert proj.epsg4326_to_epsg3857.transform_angle(angle) == expected
        assert proj.epsg4326_to_epsg3857.transform_angle_inverse(angle) == expected

    @pytest.mark.parametrize("angle", [-3.0, -1.0, 0.0, 0.5, 2.0, math.pi])
    def test_angle_round_trip(self, transformer, angle):
        assert transformer.transform_angle_inverse(transformer.transform_angle(angle)) == \
            pytest.approx(angle, abs=1e-15)

    def test_angle_conversions(self, transformer):
        assert type(transformer.transform_angle(1)) is float
        assert transformer.transform_angle(1) == transformer.transform_angle(1.0)
        assert transformer.transform_angle(np.float32(0.0)) == math.pi / 2
        assert transformer.transform_angle(angle=0.0) == math.pi / 2
        assert math.isnan(transformer.transform_angle(float("nan")))

    @pytest.mark.parametrize("angle", ["0", None, [0.0]])
    @pytest.mark.parametrize("method", ["transform_angle", "transform_angle_inverse"])
    def test_bad_angle(self, transformer, method, angle):
        with pytest.raises(TypeError, match=rf"^{method}\(\): incompatible function"):
            getattr(transformer, method)(angle)

    def test_identity_transformer(self):
        same = Transformer("epsg:4326", "epsg:4326")
        assert same.transform(POINT).tolist() == POINT.tolist()
        assert same.transform_angle(4.0) == math.atan2(math.sin(4.0), math.cos(4.0))
        assert same.transform_angle(1.0) == 1.0

    def test_inverse(self, transformer):
        assert callable(transformer.inverse)
        inverse = transformer.inverse()
        assert type(inverse) is Transformer
        assert inverse is not transformer.inverse()
        assert inverse.from_crs is transformer.to_crs
        assert inverse.to_crs is transformer.from_crs
        assert inverse.transform(transformer.transform(POINT)) == pytest.approx(POINT, rel=1e-12)
        twice = inverse.inverse()
        assert twice is not transformer
        assert twice.transform(POINT).tolist() == transformer.transform(POINT).tolist()

    @pytest.mark.parametrize("name", ["from_crs", "to_crs"])
    def test_properties_read_only(self, transformer, crs4326, name):
        with pytest.raises(AttributeError):
            setattr(transformer, name, crs4326)
        with pytest.raises(AttributeError):
            delattr(transformer, name)
        assert descriptions(transformer) == ("epsg:4326", "epsg:3857")

    def test_no_extra_attributes(self, transformer):
        with pytest.raises(AttributeError):
            transformer.label = "x"
        assert transformer != Transformer("epsg:4326", "epsg:3857")


class TestTransformerPickling:
    def test_state(self, transformer):
        state = transformer.__getstate__()
        assert type(state) is tuple
        assert state[0] is transformer.from_crs
        assert state[1] is transformer.to_crs

    @pytest.mark.parametrize("protocol", [2, pickle.HIGHEST_PROTOCOL])
    def test_round_trip(self, transformer, protocol):
        clone = pickle.loads(pickle.dumps(transformer, protocol=protocol))
        assert type(clone) is Transformer
        assert clone.from_crs is not transformer.from_crs
        assert descriptions(clone) == ("epsg:4326", "epsg:3857")
        assert clone.transform(POINT).tolist() == transformer.transform(POINT).tolist()

    def test_one_crs_twice_stays_one(self, crs4326):
        clone = pickle.loads(pickle.dumps(Transformer(crs4326, crs4326)))
        assert clone.from_crs is clone.to_crs
        assert clone.from_crs is not crs4326

    def test_copy_shares_deepcopy_renews(self, transformer):
        shallow = copy.copy(transformer)
        assert shallow is not transformer
        assert shallow.from_crs is transformer.from_crs
        assert shallow.to_crs is transformer.to_crs
        deep = copy.deepcopy(transformer)
        assert deep.from_crs is not transformer.from_crs
        assert deep.to_crs is not transformer.to_crs
        assert descriptions(deep) == ("epsg:4326", "epsg:3857")

    def test_module_transformer_pickles_as_descriptions(self):
        attribute = proj.epsg4326_to_epsg3857
        clone = pickle.loads(pickle.dumps(attribute))
        assert descriptions(clone) == ("epsg:4326", "epsg:3857")
        assert clone is not attribute
        assert clone.transform(POINT).tolist() == attribute.transform(POINT).tolist()

    @pytest.mark.parametrize(
        "make_state, error, message",
        [
            (lambda c: ("epsg:4326", "epsg:3857"), RuntimeError, CRS_CAST_ERROR.format("str")),
            (lambda c: (c, None), RuntimeError, CRS_CAST_ERROR.format("NoneType")),
            (lambda c: (None, c), RuntimeError, CRS_CAST_ERROR.format("NoneType")),
            # Element 1 is converted first.
            (lambda c: (None, 5), RuntimeError, CRS_CAST_ERROR.format("int")),
            (lambda c: (c, "epsg:3857"), RuntimeError, CRS_CAST_ERROR.format("str")),
            (lambda c: (c,), RuntimeError, "Invalid state"),
            (lambda c: (c, c, c), RuntimeError, "Invalid state"),
            (lambda c: (), RuntimeError, "Invalid state"),
            (lambda c: (CRS("epsg:3857"), CRS(engineering("north", "north"))), ValueError,
             "Named axes do not correspond"),
        ],
        ids=["descriptions", "crs-None", "None-crs", "None-int", "crs-str", "one", "three", "empty",
             "not-corresponding"],
    )
    def test_bad_state(self, crs4326, make_state, error, message):
        transformer = uninitialised(Transformer)
        with pytest.raises(error) as excinfo:
            transformer.__setstate__(make_state(crs4326))
        assert str(excinfo.value) == message
        assert_not_initialised(lambda: transformer.transform(POINT))
        transformer.__setstate__((crs4326, CRS("epsg:3857")))
        assert transformer.transform(POINT).tolist() == proj.epsg4326_to_epsg3857.transform(POINT).tolist()

    @pytest.mark.parametrize("state", [[CRS("epsg:4326"), CRS("epsg:3857")], None, "ab"],
                             ids=["list", "None", "str"])
    def test_state_not_a_tuple(self, state):
        with pytest.raises(TypeError, match=r"^__setstate__\(\): incompatible constructor"):
            uninitialised(Transformer).__setstate__(state)

    def test_state_crs_from_a_subclass(self):
        class MyCRS(CRS):
            pass

        target = MyCRS("epsg:3857")
        transformer = uninitialised(Transformer)
        transformer.__setstate__((CRS("epsg:4326"), target))
        assert transformer.to_crs is target

    def test_travels_to_a_spawned_process(self, transformer, monkeypatch):
        # The child imports the worker by module name from this directory.
        monkeypatch.syspath_prepend(os.path.dirname(__file__))
        import _mp_worker

        points = [[45.0, 10.0], [0.0, 0.0], [-33.9, 151.2]]
        with ProcessPoolExecutor(max_workers=1, mp_context=get_context("spawn")) as pool:
            results, names, returned = pool.submit(
                _mp_worker.transform_points, transformer, points
            ).result(timeout=120)
            module_results, module_names, _ = pool.submit(
                _mp_worker.transform_points, proj.epsg4326_to_epsg3857, points
            ).result(timeout=120)
        expected = [transformer.transform(np.array(p)).tolist() for p in points]
        assert [r.tolist() for r in results] == expected
        assert [r.tolist() for r in module_results] == expected
        assert names == module_names == ("epsg:4326", "epsg:3857")
        assert [returned.transform(np.array(p)).tolist() for p in points] == expected


@pytest.mark.parametrize(
    "cls, make_state",
    [(CRS, lambda: ("epsg:3857",)), (Transformer, lambda: (CRS("epsg:4326"), CRS("epsg:3857")))],
    ids=["CRS", "Transformer"],
)
def test_state_by_keyword_is_refused(cls, make_state):
    # The state has no keyword name: only the positional form initialises.
    obj = uninitialised(cls)
    with pytest.raises(TypeError) as excinfo:
        obj.__setstate__(state=make_state())
    assert str(excinfo.value).startswith(
        "__setstate__(): incompatible constructor arguments. The following argument types are"
        f" supported:\n    1. pelk.backend.proj.{cls.__name__}(arg0: tuple)\n\n"
        "Invoked with: kwargs: state="
    )
    assert_not_initialised(obj.__getstate__)
    obj.__setstate__(make_state())
    assert type(obj.__getstate__()) is tuple


# --- module-wide transformers --------------------------------------------------


class TestModuleTransformers:
    def test_attributes(self):
        forward = proj.epsg4326_to_epsg3857
        assert proj.epsg4326_to_epsg3857 is forward
        assert type(forward) is Transformer
        assert type(proj.epsg3857_to_epsg4326) is Transformer
        assert forward.inverse() is not proj.epsg3857_to_epsg4326
        assert proj.epsg3857_to_epsg4326.from_crs is proj.epsg4326_to_epsg3857.to_crs
        assert proj.epsg3857_to_epsg4326.to_crs is proj.epsg4326_to_epsg3857.from_crs
        assert descriptions(forward) == ("epsg:4326", "epsg:3857")
        assert descriptions(proj.epsg3857_to_epsg4326) == ("epsg:3857", "epsg:4326")

    def test_directions(self):
        forward, backward = proj.epsg4326_to_epsg3857, proj.epsg3857_to_epsg4326
        assert forward.transform_angle(0.0) == math.pi / 2
        assert backward.transform_angle(0.0) == math.pi / 2
        east_north = forward.transform(POINT)
        assert east_north[0] == pytest.approx(1113194.9079327357, rel=1e-12)
        assert backward.transform(east_north) == pytest.approx(POINT, rel=1e-12)
        assert backward.transform_inverse(POINT).tolist() == pytest.approx(east_north.tolist(),
                                                                           rel=1e-12)


# --- against PROJ's command-line tool --------------------------------------------

REFERENCE_CASES = [
    ("EPSG:4326", "EPSG:3857", [(45.0, 10.0), (-33.9, 151.2), (0.0, 0.0)]),
    ("EPSG:4326", "EPSG:32632", [(45.0, 9.0), (60.5, 7.3)]),
    ("EPSG:4326", "EPSG:27700", [(52.0, -1.0), (57.1, -3.4)]),
    ("EPSG:3857", "EPSG:4326", [(1113194.9, 5621521.5), (-2000000.0, 3000000.0)]),
    ("EPSG:4258", "EPSG:3035", [(50.0, 10.0), (40.4, -3.7)]),
    # Axes (south, west) and (west, south).
    ("EPSG:4326", "EPSG:2065", [(50.08, 14.42), (48.15, 17.11)]),
    ("EPSG:4326", "EPSG:22275", [(-22.95, 14.5), (-23.0, 14.4)]),
    ("EPSG:22275", "EPSG:4326", [(51281.9, 2538874.95), (61515.9, 2544450.37)]),
]


def cs2cs(source, target, points, inverse=False, time=None):
    """cs2cs keeps each EPSG code's own axis order when given 'EPSG:x EPSG:y'.
    Without a time it gives PROJ none, as the transformer does."""
    command = ["cs2cs", "-f", "%.12f"] + (["-I"] if inverse else []) + [source, target]
    given = "" if time is None else f" 0 {time!r}"
    text = "".join(f"{x!r} {y!r}{given}\n" for x, y in points)
    completed = subprocess.run(command, input=text, capture_output=True, text=True, check=True,
                               timeout=60)
    return [tuple(float(v) for v in line.split()[:2]) for line in completed.stdout.splitlines()]


@pytest.mark.skipif(shutil.which("cs2cs") is None, reason="PROJ's cs2cs is not installed")
@pytest.mark.parametrize("source, target, points", REFERENCE_CASES,
                         ids=[f"{s}->{t}" for s, t, _ in REFERENCE_CASES])
def test_agrees_with_cs2cs(source, target, points):
    transformer = Transformer(source.lower(), target)
    forward = cs2cs(source, target, points)
    assert len(forward) == len(points)
    for point, expected in zip(points, forward):
        assert transformer.transform(np.array(point)).tolist() == \
            pytest.approx(expected, rel=1e-9, abs=1e-9)
    backward = cs2cs(source, target, forward, inverse=True)
    for point, expected in zip(forward, backward):
        assert transformer.transform_inverse(np.array(point)).tolist() == \
            pytest.approx(expected, rel=1e-9, abs=1e-9)


# Operations with a time-dependent Helmert step: with no time given they work
# at their reference epoch, as cs2cs does, not at the year 0.
TIME_DEPENDENT_CASES = [
    ("EPSG:4283", "EPSG:9057", (-33.0, 147.0)),  # GDA94 to WGS 84 (G1762)
    ("EPSG:8989", "EPSG:9059", (50.0, 10.0)),  # ITRF89 to ETRF89
    ("EPSG:9000", "EPSG:8999", (45.0, 10.0)),  # ITRF2014 to ITRF2008
    ("EPSG:6318", "EPSG:9000", (40.0, -100.0)),  # NAD83(2011) to ITRF2014
    ("EPSG:4258", "EPSG:9000", (50.0, 10.0)),  # ETRS89 to ITRF2014
]


@pytest.mark.skipif(shutil.which("cs2cs") is None, reason="PROJ's cs2cs is not installed")
@pytest.mark.parametrize("source, target, point", TIME_DEPENDENT_CASES,
                         ids=[f"{s}->{t}" for s, t, _ in TIME_DEPENDENT_CASES])
def test_time_dependent_operation_works_at_its_epoch(source, target, point):
    (expected,) = cs2cs(source, target, [point])
    (at_year_zero,) = cs2cs(source, target, [point], time=0.0)
    # The pair does depend on time: at the year 0 the point lands elsewhere.
    assert max(abs(a - b) for a, b in zip(expected, at_year_zero)) > 1e-6
    transformer = Transformer(source, target)
    assert transformer.transform(np.array(point)).tolist() == \
        pytest.approx(expected, rel=1e-9, abs=1e-9)
    (back,) = cs2cs(source, target, [expected], inverse=True)
    assert transformer.transform_inverse(np.array(expected)).tolist() == \
        pytest.approx(back, rel=1e-9, abs=1e-9)


def test_time_independent_operation_unchanged():
    # Printed by `cs2cs -f %.17g EPSG:4326 EPSG:3857` of PROJ 9.1.1, with and without a time.
    point = np.array([48.8566, 2.3522])
    assert Transformer("epsg:4326", "epsg:3857").transform(point).tolist() == \
        [261845.70624393807, 6250564.3495431254]
    assert proj.epsg4326_to_epsg3857.transform(point).tolist() == \
        [261845.70624393807, 6250564.3495431254]


# PROJ names both axes of some polar CRSs with one direction: EPSG:3031 and
# EPSG:3976 (north, north), EPSG:3995 (south, south). Between two of them the
# axes transformation is ((1, 1), (1, 1)) or its negative: it carries no
# direction, so the angle transforms refuse; the points are PROJ's.
POLAR_PAIRS = [("EPSG:3031", "EPSG:3976"), ("EPSG:3995", "EPSG:3031"), ("EPSG:3976", "EPSG:3976")]
POLAR_POINTS = [(1000000.0, 2000000.0), (-500000.0, 300000.0)]


@pytest.mark.skipif(shutil.which("cs2cs") is None, reason="PROJ's cs2cs is not installed")
@pytest.mark.parametrize("source, target", POLAR_PAIRS, ids=[f"{s}->{t}" for s, t in POLAR_PAIRS])
def test_axes_of_one_direction_carry_points(source, target):
    transformer = Transformer(source, target)
    for point, expected in zip(POLAR_POINTS, cs2cs(source, target, POLAR_POINTS)):
        assert transformer.transform(np.array(point)).tolist() == \
            pytest.approx(expected, rel=1e-9, abs=1e-6)
        assert transformer.transform_inverse(transformer.transform(np.array(point))).tolist() == \
            pytest.approx(point, rel=1e-9)


@pytest.mark.parametrize("source, target", POLAR_PAIRS, ids=[f"{s}->{t}" for s, t in POLAR_PAIRS])
@pytest.mark.parametrize("method", ["transform_angle", "transform_angle_inverse"])
@pytest.mark.parametrize("angle", [0.0, 1.0, math.nan])
def test_axes_of_one_direction_refuse_angles(source, target, method, angle):
    transformer = Transformer(source, target)
    for refusing in (transformer, transformer.inverse()):
        with pytest.raises(ValueError) as excinfo:
            getattr(refusing, method)(angle)
        assert str(excinfo.value) == "Named axes do not correspond"
    with pytest.raises(ValueError, match="^Named axes do not correspond$"):
        getattr(transformer, method)(angle=angle)


def test_angles_of_a_signed_permutation_unchanged():
    # (east, north) to (north, west): M = ((0, 1), (-1, 0)).
    transformer = Transformer("epsg:3857", "EPSG:2218")
    assert transformer.transform_angle(0.0) == -math.pi / 2
    assert transformer.transform_angle_inverse(0.0) == math.pi / 2
    assert transformer.transform_angle(math.pi / 2) == -6.123233995736766e-17
    assert transformer.transform_angle_inverse(math.pi / 2) == math.pi


# --- uninitialised instances --------------------------------------------------


def test_uninitialised_can_be_initialised_by_init():
    crs = uninitialised(CRS)
    crs.__init__("epsg:3857")
    transformer = uninitialised(Transformer)
    transformer.__init__("epsg:4326", crs)
    assert transformer.to_crs is crs


# --- calls that must not end the process -----------------------------------------


@pytest.mark.parametrize("protocol", [0, 1])
@pytest.mark.parametrize("make", ["CRS('epsg:4326')", "Transformer('epsg:4326', 'epsg:3857')"],
                         ids=["CRS", "Transformer"])
def test_old_pickle_protocols_do_not_abort(make, protocol):
    # Run apart: an abort here would end the whole test session.
    completed = run_python(
        f"""
        import pickle
        from pelk.backend.proj import CRS, Transformer

        def names(obj):
            if isinstance(obj, CRS):
                return obj.__getstate__()
            return (obj.from_crs.__getstate__(), obj.to_crs.__getstate__())

        obj = {make}
        try:
            clone = pickle.loads(pickle.dumps(obj, protocol={protocol}))
        except TypeError:
            print("refused")
        else:
            print("round-trip" if names(clone) == names(obj) else "changed")
        """
    )
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.strip() in ("refused", "round-trip")
