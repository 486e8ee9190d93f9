import math

import numpy as np
import pytest

import pelk
from pelk import backend

from _subprocess import run_python
from _support import assert_fresh_float64

proj = backend.proj
eastnorth = proj.eastnorthmeters_at_latlon_to_epsg3857
geopose = proj.geopose_to_epsg3857

C = 6.123233995736766e-17  # cos(pi / 2) in double precision
POSITIONS = [(0.0, 0.0), (45.0, 10.0), (60.0, 0.0), (-33.9, 151.2), (89.0, -179.0)]


def parts(result):
    return result.rotation.tolist(), result.translation.tolist(), result.scale


class Recorder:
    """Stands in for pelk.ScaledRigid and keeps what it was called with."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return ("recorded", len(self.calls))


@pytest.fixture
def recorder(monkeypatch):
    recorder = Recorder()
    monkeypatch.setattr(pelk, "ScaledRigid", recorder)
    return recorder


# --- results ---------------------------------------------------------------------


class TestEastNorth:
    def test_result_type(self):
        result = eastnorth(np.array([45.0, 10.0]))
        assert type(result) is pelk.ScaledRigid
        assert_fresh_float64(result.rotation, (2, 2))
        assert_fresh_float64(result.translation, (2,))
        assert type(result.scale) is float

    def test_equator(self):
        latlon = np.array([0.0, 10.0])
        result = eastnorth(latlon)
        assert result.scale == 1.0
        assert result.translation.tolist() == proj.epsg4326_to_epsg3857.transform(latlon).tolist()

    @pytest.mark.parametrize(
        "latitude, scale",
        [(60.0, 1.9999999999999996), (45.0, 1.414213562373095), (90.0, 1.633123935319537e16),
         (-90.0, 1.633123935319537e16), (0.0, 1.0)],
    )
    def test_scale(self, latitude, scale):
        assert eastnorth(np.array([latitude, 0.0])).scale == scale

    @pytest.mark.parametrize("latlon", POSITIONS)
    def test_translation_is_composed(self, latlon):
        # (1 / c) * (d * c), not d copied: it may differ from d in the last bit.
        c = math.cos(latlon[0] / 180.0 * 3.141592653589793)
        d = proj.epsg4326_to_epsg3857.transform(np.array(latlon))
        expected = [(1.0 / c) * (d[i] * c) for i in range(2)]
        result = eastnorth(np.array(latlon))
        assert result.translation.tolist() == expected
        assert result.scale == 1.0 / c

    @pytest.mark.parametrize("latlon", POSITIONS)
    def test_rotation_is_exact_identity(self, latlon):
        assert eastnorth(np.array(latlon)).rotation.tolist() == [[1.0, 0.0], [0.0, 1.0]]

    def test_non_finite_latitude(self):
        result = eastnorth(np.array([math.nan, 0.0]))
        assert math.isnan(result.scale)
        assert np.isnan(result.translation).all()

    def test_position_outside_projection_returns(self):
        # PROJ cannot take this longitude into EPSG:3857.
        result = eastnorth(np.array([0.0, 1000.0]))
        assert not np.isfinite(result.translation).any()
        assert eastnorth(np.array([0.0, 0.0])).translation.tolist() == [0.0, 0.0]


class TestGeopose:
    @pytest.mark.parametrize(
        "bearing, rotation",
        [
            (0.0, [[C, -1.0], [1.0, C]]),
            (90.0, [[1.0, -C], [C, 1.0]]),
            (90, [[1.0, -C], [C, 1.0]]),
            (360.0, [[-1.6081226496766364e-16, -1.0], [1.0, -1.6081226496766364e-16]]),
            (-90.0, [[-1.0, -1.2246467991473532e-16], [1.2246467991473532e-16, -1.0]]),
            (270.0, [[-1.0, 1.2246467991473532e-16], [-1.2246467991473532e-16, -1.0]]),
        ],
        ids=["north", "east", "east-int", "full-turn", "west-negative", "west"],
    )
    def test_rotation(self, bearing, rotation):
        result = geopose(np.array([0.0, 0.0]), bearing)
        assert result.rotation.tolist() == rotation
        assert result.scale == 1.0
        assert result.translation.tolist() == [0.0, 0.0]

    def test_int_bearing_equals_float(self):
        latlon = np.array([45.0, 10.0])
        assert parts(geopose(latlon, 90)) == parts(geopose(latlon, 90.0))
        assert parts(geopose(latlon, np.float32(90.0))) == parts(geopose(latlon, 90.0))

    @pytest.mark.parametrize("latlon", POSITIONS)
    @pytest.mark.parametrize("bearing", [0.0, 33.3, -120.0])
    def test_translation_and_scale_match_eastnorth(self, latlon, bearing):
        pose = geopose(np.array(latlon), bearing)
        base = eastnorth(np.array(latlon))
        assert pose.translation.tolist() == base.translation.tolist()
        assert pose.scale == base.scale

    def test_rotation_follows_the_angle_transform(self):
        a = 33.3 / 180.0 * 3.141592653589793
        a2 = proj.epsg4326_to_epsg3857.transform_angle(a)
        expected = [[math.cos(a2), -math.sin(a2)], [math.sin(a2), math.cos(a2)]]
        assert geopose(np.array([10.0, 20.0]), 33.3).rotation.tolist() == expected

    def test_nan_bearing(self):
        result = geopose(np.array([60.0, 0.0]), math.nan)
        assert np.isnan(result.rotation).all()
        assert result.scale == 1.9999999999999996

    def test_pose_maps_local_axes(self):
        # Bearing 90 points the first local axis east in Web Mercator.
        result = geopose(np.array([0.0, 0.0]), 90.0)
        assert result.apply(np.array([1.0, 0.0])).tolist() == [1.0, C]


# --- latitudes beyond the poles ----------------------------------------------------

# Beyond the poles the scale would turn negative, a half-turn given as a result.
# The latitude is shown in full: 90.000001 does not read as 90.
BEYOND_THE_POLES = [(90.000001, "90.000001"), (-90.5, "-90.5"), (91.0, "91"), (-120.0, "-120"),
                    (math.inf, "inf"), (-math.inf, "-inf")]
# Positional calls take the fast path, keyword calls pybind11's dispatcher.
CALLS = {
    "eastnorth": lambda latlon: eastnorth(latlon),
    "eastnorth-keyword": lambda latlon: eastnorth(latlon=latlon),
    "geopose": lambda latlon: geopose(latlon, 30.0),
    "geopose-keyword": lambda latlon: geopose(latlon=latlon, bearing=30.0),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("latitude, shown", BEYOND_THE_POLES, ids=[s for _, s in BEYOND_THE_POLES])
def test_latitude_beyond_the_poles_is_refused(recorder, call, latitude, shown):
    with pytest.raises(ValueError) as excinfo:
        call(np.array([latitude, 10.0]))
    assert str(excinfo.value) == f"Latitude must be within [-90, 90] degrees, got {shown}"
    assert recorder.calls == []


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("latitude", [90.0, -90.0])
def test_poles_keep_their_values(call, latitude):
    result = call(np.array([latitude, 10.0]))
    assert result.scale == 1.633123935319537e16
    c = math.cos(latitude / 180.0 * 3.141592653589793)
    d = proj.epsg4326_to_epsg3857.transform(np.array([latitude, 10.0]))
    assert result.translation.tolist() == [(1.0 / c) * (d[0] * c), (1.0 / c) * (d[1] * c)]


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_nan_latitude_gives_nan(call):
    result = call(np.array([math.nan, 10.0]))
    assert math.isnan(result.scale)
    assert np.isnan(result.translation).all()


# --- arguments -------------------------------------------------------------------


class TestArguments:
    def test_keywords(self):
        latlon = np.array([45.0, 10.0])
        assert parts(eastnorth(latlon=latlon)) == parts(eastnorth(latlon))
        assert parts(geopose(latlon=latlon, bearing=30.0)) == parts(geopose(latlon, 30.0))
        assert parts(geopose(bearing=30.0, latlon=latlon)) == parts(geopose(latlon, 30.0))

    @pytest.mark.parametrize(
        "call",
        [lambda: eastnorth(), lambda: geopose(np.zeros(2)), lambda: geopose(bearing=0.0),
         lambda: eastnorth(np.zeros(2), 0.0), lambda: eastnorth(position=np.zeros(2))],
        ids=["eastnorth-none", "geopose-no-bearing", "geopose-no-latlon", "eastnorth-extra",
             "wrong-keyword"],
    )
    def test_missing_or_extra(self, call):
        with pytest.raises(TypeError, match=r"incompatible function arguments"):
            call()

    @pytest.mark.parametrize(
        "latlon",
        [None, 5, "ab", np.zeros(3), np.zeros((2, 2)), [[1.0, 2.0], [3.0]], ["a", "b"]],
        ids=["None", "number", "str", "shape-3", "shape-2x2", "ragged", "strings"],
    )
    def test_bad_latlon(self, latlon):
        with pytest.raises(TypeError, match=r"^eastnorthmeters_at_latlon_to_epsg3857\(\): incompatible"):
            eastnorth(latlon)
        with pytest.raises(TypeError, match=r"^geopose_to_epsg3857\(\): incompatible"):
            geopose(latlon, 0.0)
        assert eastnorth(np.array([0.0, 0.0])).scale == 1.0

    @pytest.mark.parametrize("bearing", [None, "90", [90.0]])
    def test_bad_bearing(self, bearing):
        with pytest.raises(TypeError, match=r"^geopose_to_epsg3857\(\): incompatible"):
            geopose(np.zeros(2), bearing)
        assert geopose(np.zeros(2), 0.0).rotation.tolist() == [[C, -1.0], [1.0, C]]

    @pytest.mark.parametrize(
        "latlon",
        [[45, 10], (45.0, 10.0), np.array([45, 10], dtype=np.int64), np.array([45.0, 10.0], ">f8")],
        ids=["list", "tuple", "int64", "big-endian"],
    )
    def test_array_likes(self, latlon):
        assert parts(eastnorth(latlon)) == parts(eastnorth(np.array([45.0, 10.0])))

    def test_caller_array_untouched(self):
        latlon = np.array([45.0, 10.0])
        latlon.flags.writeable = False
        geopose(latlon, 10.0)
        assert latlon.tolist() == [45.0, 10.0]


# --- the ScaledRigid conversion --------------------------------------------------


class TestScaledRigidConversion:
    @pytest.mark.parametrize(
        "call", [lambda: eastnorth(np.array([45.0, 10.0])), lambda: geopose(np.array([45.0, 10.0]), 30.0)],
        ids=["eastnorth", "geopose"],
    )
    def test_three_positional_arguments(self, recorder, call):
        assert call() == ("recorded", 1)
        (args, kwargs), = recorder.calls
        assert kwargs == {}
        assert len(args) == 3
        rotation, translation, scale = args
        assert_fresh_float64(rotation, (2, 2))
        assert_fresh_float64(translation, (2,))
        assert rotation.base is None and translation.base is None
        assert type(scale) is float
        assert scale == 1.414213562373095

    def test_arguments_carry_the_values(self, recorder):
        geopose(np.array([0.0, 0.0]), 90.0)
        (rotation, translation, scale), _ = recorder.calls[0]
        assert rotation.tolist() == [[1.0, -C], [C, 1.0]]
        assert translation.tolist() == [0.0, 0.0]
        assert scale == 1.0

    def test_arrays_are_fresh(self, recorder):
        eastnorth(np.array([45.0, 10.0]))
        eastnorth(np.array([45.0, 10.0]))
        (first, _), (second, _) = recorder.calls
        assert first[0] is not second[0] and first[1] is not second[1]
        first[0][:] = 7.0
        first[1][:] = 7.0
        assert second[0].tolist() == [[1.0, 0.0], [0.0, 1.0]]
        eastnorth(np.array([45.0, 10.0]))
        assert recorder.calls[2][0][1].tolist() == second[1].tolist()

    def test_looked_up_at_every_call(self, monkeypatch):
        first, second = Recorder(), Recorder()
        monkeypatch.setattr(pelk, "ScaledRigid", first)
        assert eastnorth(np.zeros(2)) == ("recorded", 1)
        monkeypatch.setattr(pelk, "ScaledRigid", second)
        assert geopose(np.zeros(2), 0.0) == ("recorded", 1)
        assert (len(first.calls), len(second.calls)) == (1, 1)
        monkeypatch.undo()
        assert type(eastnorth(np.zeros(2))) is pelk.ScaledRigid

    @pytest.mark.parametrize("function", [lambda: eastnorth(np.zeros(2)), lambda: geopose(np.zeros(2), 0.0)],
                             ids=["eastnorth", "geopose"])
    def test_exception_reaches_the_caller_unchanged(self, monkeypatch, function):
        class Boom(Exception):
            pass

        raised = Boom("no transform for you")

        def failing(*args):
            raise raised

        monkeypatch.setattr(pelk, "ScaledRigid", failing)
        with pytest.raises(Boom) as excinfo:
            function()
        assert excinfo.value is raised
        monkeypatch.undo()
        assert type(function()) is pelk.ScaledRigid

    def test_missing_class(self, monkeypatch):
        monkeypatch.delattr(pelk, "ScaledRigid")
        with pytest.raises(AttributeError, match="ScaledRigid"):
            eastnorth(np.zeros(2))
        with pytest.raises(AttributeError, match="ScaledRigid"):
            geopose(np.zeros(2), 0.0)

    def test_any_return_value_is_passed_on(self, monkeypatch):
        marker = object()
        monkeypatch.setattr(pelk, "ScaledRigid", lambda *args: marker)
        assert eastnorth(np.zeros(2)) is marker
        monkeypatch.setattr(pelk, "ScaledRigid", lambda *args: None)
        assert geopose(np.zeros(2), 0.0) is None


# --- the module-wide transformer -------------------------------------------------


class TestModuleTransformerUse:
    LATLON = np.array([45.0, 10.0])

    def baseline(self):
        return parts(eastnorth(self.LATLON)), parts(geopose(self.LATLON, 30.0))

    @pytest.mark.parametrize(
        "replacement",
        [lambda: proj.Transformer("epsg:4326", "epsg:32632"), lambda: None,
         lambda: proj.epsg3857_to_epsg4326],
        ids=["other-transformer", "None", "inverse"],
    )
    def test_rebinding_changes_nothing(self, monkeypatch, replacement):
        before = self.baseline()
        monkeypatch.setattr(proj, "epsg4326_to_epsg3857", replacement())
        assert self.baseline() == before

    def test_deleting_changes_nothing(self, monkeypatch):
        before = self.baseline()
        monkeypatch.delattr(proj, "epsg4326_to_epsg3857")
        assert self.baseline() == before


# --- threads at interpreter exit ----------------------------------------------


@pytest.mark.parametrize(
    "call", ["eastnorth(x)", "eastnorth(latlon=x)", "geopose(x, 30.0)", "geopose(latlon=x, bearing=30.0)"]
)
def test_daemon_threads_calling_at_exit(call):
    # At exit the interpreter ends the daemon threads that wait for the GIL,
    # some of them inside the call to pelk.ScaledRigid. Several runs: whether
    # a thread is inside it then is a matter of timing.
    code = f"""
        import threading, time
        import numpy as np
        from pelk.backend import proj
        eastnorth = proj.eastnorthmeters_at_latlon_to_epsg3857
        geopose = proj.geopose_to_epsg3857
        x = np.array([48.0, 11.0])

        def loop():
            while True:
                {call}

        for _ in range(4):
            threading.Thread(target=loop, daemon=True).start()
        time.sleep(0.2)
        """
    runs = [run_python(code, timeout=60) for _ in range(5)]
    assert [run.returncode for run in runs] == [0] * 5, [run.stderr[-300:] for run in runs]


def test_standalone_module_has_no_package(run_standalone):
    result = run_standalone(
        """
        import backend
        outcomes = []
        for call in (lambda: backend.proj.eastnorthmeters_at_latlon_to_epsg3857(np.zeros(2)),
                     lambda: backend.proj.geopose_to_epsg3857(latlon=np.zeros(2), bearing=0.0)):
            try:
                outcomes.append(repr(call()))
            except BaseException as exc:
                outcomes.append([type(exc).__name__, getattr(exc, "name", None)])
        # The rest of the module still works.
        outcomes.append(backend.proj.Transformer("epsg:4326", "epsg:3857").transform([0, 0]).tolist())
        result = outcomes
        """
    )
    assert result == [["ModuleNotFoundError", "pelk"], ["ModuleNotFoundError", "pelk"], [0.0, 0.0]]
