"""The point transforms' class attributes, which their fast entry replaces,
behave as the class attribute of any other method that pybind11 binds:
`transform_angle`, the first row of each table, is the reference."""

import copy
import pickle
import pydoc
import re
import types

import numpy as np
import pytest

from pelk import backend

Transformer = backend.proj.Transformer

REFERENCE = "transform_angle"
FAST = ["transform", "transform_inverse", "__call__"]
NAMES = [REFERENCE] + FAST

# An argument for each method, and the member that gives its expected result.
ARGUMENT = {
    "transform_angle": 0.5,
    "transform": np.array([45.0, 10.0]),
    "transform_inverse": np.array([1113194.9079327357, 5621521.486192066]),
    "__call__": np.array([-33.5, 151.25]),
}
MEMBER = {"transform_angle": "transform_angle", "transform": "transform",
          "transform_inverse": "transform_inverse", "__call__": "transform"}


def attribute(name):
    return Transformer.__dict__[name]


def transformer(cls=Transformer):
    return cls("epsg:4326", "epsg:3857")


def expected(name):
    return getattr(transformer(), MEMBER[name])(ARGUMENT[name])


def exactly(value):
    """A result as bits, so that equal means the very same doubles."""
    return (type(value), np.asarray(value).dtype.str, np.shape(value), np.asarray(value).tobytes())


def refused(calls, error):
    """The names of `calls` whose call does not raise `error`."""
    unrefused = []
    for what, call in calls.items():
        try:
            call()
        except error:
            continue
        unrefused.append(what)
    return unrefused


def type_names(cls):
    """The names by which CPython's messages may call `cls`."""
    qualified = cls.__name__ if cls.__module__ == "builtins" else f"{cls.__module__}.{cls.__name__}"
    return {qualified, cls.__name__}


@pytest.mark.parametrize("name", NAMES)
def test_read_from_the_class_it_is_the_class_attribute_itself(name):
    assert getattr(Transformer, name) is attribute(name)


@pytest.mark.parametrize("name", NAMES)
def test_its_type_makes_no_instance(name):
    cls = type(attribute(name))
    makers = {
        "call": lambda: cls(),
        "__new__": lambda: cls.__new__(cls),
        "object.__new__": lambda: object.__new__(cls),
    }
    assert refused(makers, TypeError) == []
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Derived", (cls,), {})


@pytest.mark.parametrize("name", NAMES)
def test_its_type_cannot_be_changed(name):
    cls = type(attribute(name))
    before = dict(vars(cls))
    changes = {
        "new attribute": lambda: setattr(cls, "extra", 1),
        "__repr__ replaced": lambda: setattr(cls, "__repr__", lambda self: "changed"),
        "__get__ replaced": lambda: setattr(cls, "__get__", None),
        "__get__ deleted": lambda: delattr(cls, "__get__"),
        "__call__ deleted": lambda: delattr(cls, "__call__"),
    }
    assert refused(changes, TypeError) == []
    assert dict(vars(cls)) == before


@pytest.mark.parametrize("when", ["in the class body", "assigned afterwards"])
@pytest.mark.parametrize("name", NAMES)
def test_alias_in_a_subclass(name, when):
    method = getattr(Transformer, name)
    if when == "in the class body":
        class Mine(Transformer):
            forward = method
            backward = method
            __call__ = method
    else:
        class Mine(Transformer):
            pass
        Mine.forward = method
        Mine.backward = method
        Mine.__call__ = method  # makes CPython reset the subclass's call slot
    mine = transformer(Mine)
    argument = ARGUMENT[name]
    want = exactly(expected(name))
    calls = {
        "forward": lambda: mine.forward(argument),
        "backward": lambda: mine.backward(argument),
        "bound": lambda: getattr(mine, "forward")(argument),
        "from the class": lambda: Mine.forward(mine, argument),
        "instance call": lambda: mine(argument),
        "__call__": lambda: mine.__call__(argument),
    }
    for what, call in calls.items():
        assert exactly(call()) == want, what
    # The original class keeps its own.
    assert exactly(getattr(transformer(), name)(argument)) == want


@pytest.mark.parametrize("name", NAMES)
def test_help_lists_it_as_the_reference(name):
    text = pydoc.render_doc(Transformer, renderer=pydoc.plaintext).splitlines()

    def entry(method):
        (title,) = [i for i, line in enumerate(text) if line.startswith(f" |  {method}(")]
        return text[title], text[title + 1]

    title, signature = entry(name)
    reference_title, reference_signature = entry(REFERENCE)
    assert title == reference_title.replace(REFERENCE, name, 1) == f" |  {name}(...)"
    prefix = " |      {}(self: pelk.backend.proj.Transformer, "
    assert reference_signature.startswith(prefix.format(REFERENCE))
    assert signature.startswith(prefix.format(name))


@pytest.mark.parametrize("name", NAMES)
def test_get(name):
    method = attribute(name)
    t = transformer()
    argument = ARGUMENT[name]
    want = exactly(expected(name))
    for how, unbound in {
        "__get__": method.__get__(None, Transformer),
        "type's __get__": type(method).__get__(method, None, Transformer),
    }.items():
        assert callable(unbound), how
        assert exactly(unbound(t, argument)) == want, how
    for how, bound in {
        "__get__": method.__get__(t, Transformer),
        "__get__ without the type": method.__get__(t),
        "type's __get__": type(method).__get__(method, t),
    }.items():
        assert isinstance(bound, types.MethodType), how
        assert bound.__self__ is t, how
        assert bound.__name__ == name, how
        assert exactly(bound(argument)) == want, how


@pytest.mark.parametrize("name", NAMES)
def test_repr_names_the_method(name):
    method = attribute(name)
    match = re.fullmatch(rf"<(\S+) {re.escape(name)} at 0x[0-9a-fA-F]+>", repr(method))
    assert match is not None, repr(method)
    assert match.group(1) in type_names(type(method))


@pytest.mark.parametrize("name", NAMES)
def test_attributes_of_the_function(name):
    method = attribute(name)
    assert method.__name__ == name
    assert method.__qualname__ == method.__func__.__qualname__
    assert method.__doc__ == method.__func__.__doc__
    assert method.__doc__.startswith(f"{name}(self: pelk.backend.proj.Transformer, ")
    assert method.__module__ == method.__func__.__module__
    assert type(method.__func__) is types.BuiltinFunctionType
    with pytest.raises(AttributeError):
        method.no_such_attribute


COPIES = {
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    **{f"pickle protocol {p}": (lambda p: lambda m: pickle.dumps(m, protocol=p))(p)
       for p in range(pickle.HIGHEST_PROTOCOL + 1)},
}


@pytest.mark.parametrize("how", list(COPIES))
@pytest.mark.parametrize("name", NAMES)
def test_neither_copied_nor_pickled(name, how):
    method = attribute(name)
    with pytest.raises(TypeError) as excinfo:
        COPIES[how](method)
    assert excinfo.type is TypeError
    assert str(excinfo.value) in {f"cannot pickle '{n}' object" for n in type_names(type(method))}
