"""The plain classes of the oxqel module: its one exception, the items of a watch, and what a
server's table says about a symbol or a datatype. The binding (_oxqel) builds them."""

from __future__ import annotations

import dataclasses
import datetime
from typing import Any, NamedTuple, Optional


class Error(Exception):
    """A failure of a call to a server, to the router, or of a value refused before anything was
    sent.

    code is the result code (0x710 symbol not found, 0x741 a value that does not fit its type,
    0x6 no server at the target's port, ...), text the code's text ("symbol not found
    (0x710)"), detail the words that say more where the code alone does not (often empty).
    str(error) is the whole message, with what failed: "read MAIN.NOPE: symbol not found
    (0x710)". An error of Client.write_many also has errors: every name that failed, with its own
    Error.
    """

    errors: dict[str, Error]

    def __init__(self, message: str, code: int = 0, text: str = "", detail: str = "") -> None:
        super().__init__(message, code, text, detail)
        self.code = code
        self.text = text
        self.detail = detail

    def __str__(self) -> str:
        return str(self.args[0])


class Sample(NamedTuple):
    """One value of a watched name as the server sampled it.

    timestamp is the server's time stamp as a timezone-aware datetime in UTC (microseconds; the
    server counts 100 ns).
    """

    name: str
    timestamp: datetime.datetime
    value: Any


class Event(NamedTuple):
    """Something that happened to a watch, given by watch(..., events=True) between the samples.

    kind is one of:
      "gone"  the server (cause "server") or the router (cause "router") went away; no samples
              come until "back"
      "back"  the watch is registered again and samples come again
      "ended" one name (name) is watched no more, error says why; the others go on
      "lost"  count samples were dropped because they were not taken in time
    timestamp is when the client saw it (UTC).
    """

    kind: str
    timestamp: datetime.datetime
    cause: Optional[str] = None
    name: Optional[str] = None
    error: Optional[Error] = None
    count: int = 0


@dataclasses.dataclass(frozen=True)
class Symbol:
    """A symbol of a server's table: a named variable with its type, size and address."""

    name: str
    type: str
    size: int
    index_group: int
    index_offset: int
    comment: str = ""
    flags: int = 0
    data_type: int = 0

    @property
    def is_bit(self) -> bool:
        """A BOOL served by bit address (index_offset is a bit number)."""
        return bool(self.flags & 0x0002)

    @property
    def is_reference(self) -> bool:
        return bool(self.flags & 0x0004)

    @property
    def is_read_only(self) -> bool:
        return bool(self.flags & 0x0020)


class Dimension(NamedTuple):
    """One dimension of an array type: the index of its first element and how many there are."""

    lower_bound: int
    elements: int


@dataclasses.dataclass(frozen=True)
class Datatype:
    """A datatype of a server's table, or one member of a structure.

    For a member, name is the member's name, type its type and offset its byte offset in the
    structure (a bit offset for a bit member). members are in declared order.
    """

    name: str
    type: str
    size: int
    comment: str = ""
    offset: int = 0
    flags: int = 0
    data_type: int = 0
    type_tag: int = 0
    dimensions: tuple[Dimension, ...] = ()
    members: tuple[Datatype, ...] = ()

    @property
    def is_array(self) -> bool:
        return bool(self.dimensions)

    @property
    def is_struct(self) -> bool:
        return bool(self.members)

    @property
    def is_bit(self) -> bool:
        return bool(self.flags & 0x20)

    @property
    def is_property(self) -> bool:
        """A member the server computes when it is read (and takes when it is written)."""
        return bool(self.flags & 0x40)
