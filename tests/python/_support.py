"""Helpers shared by the test modules (fixtures live in conftest.py)."""

import numpy as np
import pytest

NOT_INITIALISED = "object is not initialised"


def uninitialised(cls):
    """An instance that no __init__ or __setstate__ has run on."""
    return cls.__new__(cls)


def assert_not_initialised(call):
    """`call` is refused with the TypeError for an uninitialised instance."""
    with pytest.raises(TypeError) as excinfo:
        call()
    assert str(excinfo.value).endswith(NOT_INITIALISED)
    return str(excinfo.value)


def assert_fresh_float64(array, shape):
    """A new, writeable, C-contiguous float64 array that owns its data."""
    assert isinstance(array, np.ndarray)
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
