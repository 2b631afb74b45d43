# SPDX-License-Identifier: MIT
"""Typed case tables: a case is a frozen dataclass whose every field is checked against its
declared type when the case is built, so that a misspelt field (which the dataclass itself
refuses) or a value of the wrong kind fails where the table is written, before any case
runs, and never silently turns a check off.

    @case_table
    class Case:
        name: str
        stderr_has: Optional[Sequence[str]] = None

A class may add a __post_init__ of its own for what types cannot say; it runs after the
types are checked. The types understood: plain classes (an int field takes no bool, a
float field takes an int), Optional and Union, Sequence[X] and List[X] (a list or tuple, never
a bare str), Tuple[X, Y] and Tuple[X, ...], Mapping[K, V] and Dict[K, V], and Any.
"""
import collections.abc
import dataclasses
import typing


def conforms(value, kind):
    """Whether value is of the declared type kind."""
    if kind is typing.Any:
        return True
    if kind is type(None):
        return value is None
    origin, arguments = typing.get_origin(kind), typing.get_args(kind)
    if origin is typing.Union:
        return any(conforms(value, argument) for argument in arguments)
    if origin in (list, collections.abc.Sequence):
        return isinstance(value, (list, tuple)) and \
            all(conforms(item, arguments[0]) for item in value)
    if origin is tuple:
        if not isinstance(value, tuple):
            return False
        if len(arguments) == 2 and arguments[1] is Ellipsis:
            return all(conforms(item, arguments[0]) for item in value)
        return len(value) == len(arguments) and \
            all(conforms(item, argument) for item, argument in zip(value, arguments))
    if origin in (dict, collections.abc.Mapping):
        return isinstance(value, dict) and all(
            conforms(key, arguments[0]) and conforms(item, arguments[1])
            for key, item in value.items())
    if kind is float:
        return isinstance(value, (int, float)) and not isinstance(value, bool)
    if kind is int:
        return isinstance(value, int) and not isinstance(value, bool)
    return isinstance(value, kind)


def case_table(cls):
    """Makes cls a frozen dataclass whose fields are checked against their types."""
    own = cls.__dict__.get("__post_init__")

    def __post_init__(self):
        kinds = typing.get_type_hints(type(self))
        for field in dataclasses.fields(self):
            value = getattr(self, field.name)
            if not conforms(value, kinds[field.name]):
                name = getattr(self, "name", "?")
                raise TypeError(f"case {name!r}: {field.name} {value!r} is not of the type "
                                f"{kinds[field.name]}")
        if own:
            own(self)

    cls.__post_init__ = __post_init__
    return dataclasses.dataclass(frozen=True)(cls)
