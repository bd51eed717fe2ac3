# The API of the package oxqel for editors and type checkers; the docstrings are in the module.
import datetime
from types import TracebackType
from typing import Any, Callable, Iterable, Iterator, Mapping, NamedTuple, Optional, Union

__version__: str

class Error(Exception):
    code: int
    text: str
    detail: str
    # write_many only: every name that failed, with its own Error.
    errors: dict[str, Error]
    def __init__(self, message: str, code: int = ..., text: str = ..., detail: str = ...) -> None: ...

class Sample(NamedTuple):
    name: str
    timestamp: datetime.datetime
    value: Any

class Event(NamedTuple):
    kind: str  # "gone", "back", "ended", "lost"
    timestamp: datetime.datetime
    cause: Optional[str] = ...  # "server" or "router" for "gone" and "back"
    name: Optional[str] = ...  # "ended"
    error: Optional[Error] = ...  # "ended"
    count: int = ...  # "lost"

class Symbol:
    name: str
    type: str
    size: int
    index_group: int
    index_offset: int
    comment: str
    flags: int
    data_type: int
    @property
    def is_bit(self) -> bool: ...
    @property
    def is_reference(self) -> bool: ...
    @property
    def is_read_only(self) -> bool: ...

class Dimension(NamedTuple):
    lower_bound: int
    elements: int

class Datatype:
    name: str
    type: str
    size: int
    comment: str
    offset: int
    flags: int
    data_type: int
    type_tag: int
    dimensions: tuple[Dimension, ...]
    members: tuple[Datatype, ...]
    @property
    def is_array(self) -> bool: ...
    @property
    def is_struct(self) -> bool: ...
    @property
    def is_bit(self) -> bool: ...
    @property
    def is_property(self) -> bool: ...

class Watch:
    def __iter__(self) -> Iterator[Union[Sample, Event]]: ...
    def __next__(self) -> Union[Sample, Event]: ...
    def close(self) -> None: ...
    def __enter__(self) -> Watch: ...
    def __exit__(
        self,
        exc_type: Optional[type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> bool: ...
    @property
    def closed(self) -> bool: ...
    @property
    def names(self) -> list[str]: ...
    @property
    def errors(self) -> dict[str, Error]: ...

class Client:
    def __init__(self, target: Union[str, int, None] = None, timeout: float = 5.0) -> None: ...
    def read(self, name: str, *, numpy: bool = False) -> Any: ...
    def read_many(self, names: Iterable[str], *, numpy: bool = False) -> dict[str, Any]: ...
    def write(self, name: str, value: Any) -> None: ...
    def write_many(self, values: Mapping[str, Any]) -> None: ...
    def symbols(self, pattern: str = "") -> list[Symbol]: ...
    def type(self, name: str) -> Datatype: ...
    def watch(
        self,
        names: Union[str, Iterable[str]],
        cycle_ms: Optional[int] = None,
        on_change: bool = False,
        max_delay_ms: Optional[int] = None,
        events: bool = False,
        *,
        numpy: bool = False,
        callback: Optional[Callable[[Union[Sample, Event]], Any]] = None,
    ) -> Watch: ...
    timeout: float
    @property
    def target(self) -> str: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> Client: ...
    def __exit__(
        self,
        exc_type: Optional[type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> bool: ...
