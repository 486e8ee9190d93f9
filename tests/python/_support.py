"""Helpers shared by the test modules (fixtures live in conftest.py)."""

import copy
import pickle

import numpy as np
import pytest

import pelk
from pelk import backend

NamedAxes2 = backend.NamedAxes2
NamedAxesTransformation = backend.NamedAxesTransformation
CompassAxes = backend.geo.CompassAxes
CRS = backend.proj.CRS
Transformer = backend.proj.Transformer

NOT_INITIALISED = "object is not initialised"


class SubNamedAxes(NamedAxes2):
    pass


class SubCRS(CRS):
    pass


class SubTransformer(Transformer):
    pass


class AliasingTransformer(Transformer):
    """The point methods under names of a subclass's own."""

    forward = Transformer.transform
    backward = Transformer.transform_inverse
    __call__ = Transformer.transform_inverse


def uninitialised(cls):
    """An instance that no __init__ or __setstate__ has run on."""
    return cls.__new__(cls)


def assert_not_initialised(call):
    """`call` is refused with the TypeError (that very type) for an
    uninitialised instance; returns the message."""
    with pytest.raises(TypeError) as excinfo:
        call()
    assert excinfo.type is TypeError
    assert str(excinfo.value).endswith(NOT_INITIALISED)
    return str(excinfo.value)


def assert_fresh_float64(array, shape):
    """A new, writeable, C-contiguous float64 ndarray (no subclass) that owns its data."""
    assert type(array) is np.ndarray
    assert array.dtype == np.float64
    assert array.shape == shape
    assert array.flags.c_contiguous
    assert array.flags.writeable
    assert array.flags.owndata


# Source text for the standalone-import scripts: an exception as a dict.
DESCRIBE_EXCEPTION = """
def describe(exc):
    return {"type": type(exc).__name__, "message": str(exc),
            "cause_type": type(exc.__cause__).__name__, "cause": str(exc.__cause__)}
"""


# --- every use of an uninitialised instance ---------------------------------------

_POINT = np.array([45.0, 10.0])


def _compass():
    return CompassAxes("north", "east")


def _crs():
    return CRS("epsg:4326")


def _failed_crs():
    crs = uninitialised(CRS)
    with pytest.raises(RuntimeError):
        crs.__setstate__(("nonsense",))
    return crs


def _failed_transformer():
    transformer = uninitialised(Transformer)
    with pytest.raises(RuntimeError):
        transformer.__setstate__((_crs(), None))
    return transformer


# Each call is refused with the TypeError for an uninitialised instance.
UNINITIALISED_USES = {
    "NamedAxes2[0]": lambda: uninitialised(NamedAxes2)[0],
    "NamedAxes2.__getitem__": lambda: NamedAxes2.__getitem__(uninitialised(NamedAxes2), 1),
    "list(NamedAxes2)": lambda: list(uninitialised(NamedAxes2)),
    "subclass of NamedAxes2 [1]": lambda: uninitialised(SubNamedAxes)[1],
    "CompassAxes[0]": lambda: uninitialised(CompassAxes)[0],
    "CompassAxes.axis1": lambda: uninitialised(CompassAxes).axis1,
    "CompassAxes.axis2": lambda: uninitialised(CompassAxes).axis2,
    "transformation source": lambda: NamedAxesTransformation(uninitialised(NamedAxes2), _compass()),
    "transformation target": lambda: NamedAxesTransformation(_compass(), uninitialised(NamedAxes2)),
    "transformation compass source": lambda: NamedAxesTransformation(
        uninitialised(CompassAxes), _compass()
    ),
    "transformation compass target": lambda: NamedAxesTransformation(
        _compass(), uninitialised(CompassAxes)
    ),
    "Rotation2.matrix": lambda: uninitialised(pelk.Rotation2).matrix,
    "Rotation2 repr": lambda: repr(uninitialised(pelk.Rotation2)),
    "CRS.get_vector": lambda: uninitialised(CRS).get_vector("north"),
    "subclass of CRS get_vector": lambda: uninitialised(SubCRS).get_vector("north"),
    "CRS.__getstate__": lambda: uninitialised(CRS).__getstate__(),
    "pickle CRS": lambda: pickle.dumps(uninitialised(CRS)),
    "copy CRS": lambda: copy.copy(uninitialised(CRS)),
    "deepcopy CRS": lambda: copy.deepcopy(uninitialised(CRS)),
    "failed CRS": lambda: _failed_crs().get_vector("north"),
    "Transformer source": lambda: Transformer(uninitialised(CRS), "epsg:3857"),
    "Transformer target": lambda: Transformer("epsg:4326", uninitialised(CRS)),
    "Transformer subclass target": lambda: Transformer("epsg:4326", uninitialised(SubCRS)),
    "Transformer both": lambda: Transformer(uninitialised(CRS), uninitialised(CRS)),
    "Transformer keyword": lambda: Transformer(from_crs=_crs(), to_crs=uninitialised(CRS)),
    "state target": lambda: uninitialised(Transformer).__setstate__((_crs(), uninitialised(CRS))),
    "state source": lambda: uninitialised(Transformer).__setstate__((uninitialised(CRS), _crs())),
    "transform": lambda: uninitialised(Transformer).transform(_POINT),
    "transform_inverse": lambda: uninitialised(Transformer).transform_inverse(_POINT),
    "__call__": lambda: uninitialised(Transformer)(_POINT),
    "transform_angle": lambda: uninitialised(Transformer).transform_angle(0.0),
    "transform_angle_inverse": lambda: uninitialised(Transformer).transform_angle_inverse(0.0),
    "subclass of Transformer transform_angle_inverse": lambda: uninitialised(
        SubTransformer
    ).transform_angle_inverse(0.0),
    "inverse": lambda: uninitialised(Transformer).inverse(),
    "from_crs": lambda: uninitialised(Transformer).from_crs,
    "to_crs": lambda: uninitialised(Transformer).to_crs,
    "Transformer.__getstate__": lambda: uninitialised(Transformer).__getstate__(),
    "pickle Transformer": lambda: pickle.dumps(uninitialised(Transformer)),
    "copy Transformer": lambda: copy.copy(uninitialised(Transformer)),
    "copy subclass of Transformer": lambda: copy.copy(uninitialised(SubTransformer)),
    "failed Transformer": lambda: _failed_transformer().transform(_POINT),
    "transform aliased in a subclass": lambda: uninitialised(AliasingTransformer).forward(_POINT),
    "transform_inverse aliased in a subclass": lambda: uninitialised(
        AliasingTransformer
    ).backward(_POINT),
    "transform_inverse as a subclass's __call__": lambda: uninitialised(AliasingTransformer)(
        _POINT
    ),
}
