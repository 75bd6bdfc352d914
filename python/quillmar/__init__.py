# SPDX-License-Identifier: MIT
# quillmar: program, verify and read AVR boards through their serial bootloader from Python, over libquillmar.
"""Program, verify and read AVR boards through their serial bootloader.

A thin layer over libquillmar's C interface (ctypes, no compiled
extension): every call builds the JSON request of docs/schema.md, runs the
board on a worker thread, hands its events to ``on_event`` on the calling
thread, and turns the JSON result into a :class:`Result`. A result that is
not ok raises one of the :class:`Error` subclasses, unless ``check=False``.

Ctrl-C (``KeyboardInterrupt``) during a call ends the run where it stands
within the link's stop time (about 100 ms), releases the port, and is
raised again once the run has ended. ``cancel``, a ``threading.Event`` set
from any thread, ends the run the same way, and the call raises
:class:`Interrupted`.

>>> import quillmar
>>> result = quillmar.program("/dev/ttyUSB0", flash="firmware.hex", verify=True)
>>> result.flash.verified
True
"""

from __future__ import annotations

import base64
import dataclasses
import json
import os
import queue
import threading
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Sequence, Union

from . import _native

__all__ = [
    "program",
    "verify",
    "read",
    "program_many",
    "list_ports",
    "version",
    "schema_version",
    "Result",
    "MemoryResult",
    "Mismatch",
    "Port",
    "Event",
    "Retrying",
    "PhaseStarted",
    "Progress",
    "PhaseEnded",
    "MismatchFound",
    "ErrorShown",
    "RunEnded",
    "OtherEvent",
    "Error",
    "ImageError",
    "PortError",
    "NotResponding",
    "VerifyFailed",
    "Interrupted",
    "RecordsError",
]

#: An image: a file's path, or its bytes held in memory.
Image = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview]
#: A read-back: True for its bytes in the result alone, or a file's path to save it in as well.
ReadBack = Union[bool, str, "os.PathLike[str]"]

# How long the calling thread waits at a time, so that Ctrl-C and a cancel
# are seen while a run goes on.
_SLICE_SECONDS = 0.05


def version() -> str:
    """The library's version, such as ``"1.0.0.0"``."""
    return _native.version()


def schema_version() -> int:
    """The version of the JSON schema the requests, events and results follow."""
    return _native.schema_version()


__version__ = version()


# The events, as --progress-fd writes them (docs/cli.md, "Events on --progress-fd").


@dataclass(frozen=True)
class Event:
    """What every event has: the port of the board it comes from."""

    port: str


@dataclass(frozen=True)
class Retrying(Event):
    """The greeting went unanswered: the board is reset and greeted again, try ``attempt`` of ``attempts``."""

    attempt: int
    attempts: int


@dataclass(frozen=True)
class PhaseStarted(Event):
    """A memory's phase begins: ``memory`` ``"flash"`` or ``"eeprom"``, ``action`` ``"write"``, ``"verify"``
    or ``"read"``; ``total`` is the bytes its progress counts to."""

    memory: str
    action: str
    total: int


@dataclass(frozen=True)
class Progress(Event):
    """``done`` of the phase's ``total`` bytes: whenever the whole percentage changes, and at the end."""

    done: int
    total: int

    @property
    def percent(self) -> int:
        return self.done * 100 // self.total if self.total else 100


@dataclass(frozen=True)
class PhaseEnded(Event):
    """The phase is over: ``outcome`` ``"complete"``, ``"mismatch"`` or ``"stopped"``."""

    outcome: str


@dataclass(frozen=True)
class MismatchFound(Event):
    """A verify found the device differing from the image."""

    memory: str
    address: int
    expected: int
    found: int
    beyond_read_back: bool


@dataclass(frozen=True)
class ErrorShown(Event):
    """The run showed an error: ``message`` is its words ("Device not responding!")."""

    kind: str
    memory: Optional[str]
    open_failure: str
    detail: str
    message: str


@dataclass(frozen=True)
class RunEnded(Event):
    """The run is over and the port closed."""


@dataclass(frozen=True)
class OtherEvent(Event):
    """An event this module does not know yet (from a newer library): its name and fields."""

    event: str
    fields: Dict[str, Any]


_EVENTS = {
    "retrying": Retrying,
    "phase_started": PhaseStarted,
    "progress": Progress,
    "phase_ended": PhaseEnded,
    "mismatch": MismatchFound,
    "error": ErrorShown,
    "run_ended": RunEnded,
}


def _event(line: str) -> Event:
    data = json.loads(line)
    kind = data.pop("event", "")
    cls = _EVENTS.get(kind)
    if cls is None:
        return OtherEvent(port=data.pop("port", ""), event=kind, fields=data)
    known = {f.name for f in dataclasses.fields(cls)}
    return cls(**{key: value for key, value in data.items() if key in known})


# The result, as --json's object (docs/cli.md, "Results") with the library's own fields.


@dataclass(frozen=True)
class Mismatch:
    """The first difference a verify found; ``found`` is None when the image is longer than the read-back."""

    address: int
    expected: int
    found: Optional[int]


@dataclass(frozen=True)
class MemoryResult:
    """One memory's part in a run."""

    action: str  #: "write", "verify" or "read"
    file: str  #: the image or the read-back's file, as given ("" for bytes or a read kept in memory)
    format: str  #: "ihex" or "raw"
    bytes: int  #: the image's size, or the bytes read
    written: int  #: image bytes the device took
    verified: Optional[bool]  #: None when no verify was asked
    mismatch: Optional[Mismatch]
    ok: bool  #: whether this memory got what was asked for it
    data: Optional[bytes] = field(default=None, repr=False)  #: a read's bytes


@dataclass(frozen=True)
class Result:
    """One board's run, as ``quillmar-cli --json`` reports it."""

    port: str
    baud: int
    flash: Optional[MemoryResult]
    eeprom: Optional[MemoryResult]
    error: Optional[str]  #: what ended the run early, in the command line's words
    #: the same as one word: "request", "image", "records", "port", "not_responding",
    #: "verify", "save", "interrupted" or "run"; None for a success
    error_kind: Optional[str]
    exit_status: int  #: the command line's exit status for the same run
    seconds: float
    #: what the command line would say on stderr besides: a port's advice, where a verify failed
    notes: List[str] = field(default_factory=list)

    @property
    def ok(self) -> bool:
        return self.exit_status == 0

    @property
    def flash_data(self) -> Optional[bytes]:
        """The flash's bytes, read by :func:`read`."""
        return self.flash.data if self.flash else None

    @property
    def eeprom_data(self) -> Optional[bytes]:
        """The EEPROM's bytes, read by :func:`read`."""
        return self.eeprom.data if self.eeprom else None

    @classmethod
    def from_json(cls, text: str) -> "Result":
        data = json.loads(text)
        return cls(
            port=data.get("port", ""),
            baud=data.get("baud", 0),
            flash=_memory(data.get("flash")),
            eeprom=_memory(data.get("eeprom")),
            error=data.get("error"),
            error_kind=data.get("error_kind"),
            exit_status=data.get("exit_status", 3),
            seconds=data.get("seconds", 0.0),
            notes=list(data.get("notes", [])),
        )


def _memory(data: Optional[Dict[str, Any]]) -> Optional[MemoryResult]:
    if data is None:
        return None
    mismatch = data.get("mismatch")
    encoded = data.get("data_base64")
    return MemoryResult(
        action=data["action"],
        file=data["file"],
        format=data["format"],
        bytes=data["bytes"],
        written=data["written"],
        verified=data["verified"],
        mismatch=Mismatch(**mismatch) if mismatch else None,
        ok=data["ok"],
        data=base64.b64decode(encoded) if encoded is not None else None,
    )


# The errors.


class Error(Exception):
    """Every error a run ends in. ``result`` is the run's :class:`Result`."""

    def __init__(self, message: str, result: Optional[Result] = None) -> None:
        super().__init__(message)
        self.result = result


class ImageError(Error):
    """The request or an image cannot be used (what the command line exits 2 for): raised before any port opens."""


class PortError(Error):
    """The port would not open, or failed during the run ("Com port error!"). ``advice``: what the command line
    tells besides, such as the ports present or how to join the group that may open them."""

    def __init__(self, message: str, result: Optional[Result] = None, advice: Sequence[str] = ()) -> None:
        super().__init__(message, result)
        self.advice = list(advice)

    def __str__(self) -> str:
        return "\n".join([super().__str__(), *self.advice])


class NotResponding(Error):
    """The device fell silent ("Device not responding!")."""


class VerifyFailed(Error):
    """A verify found the device differing: at ``address`` of ``memory`` ("flash" or "eeprom") it read ``found``
    (None past the read-back) where the image has ``expected``."""

    def __init__(
        self, message: str, result: Optional[Result], memory: str, address: int, expected: int, found: Optional[int]
    ) -> None:
        super().__init__(message, result)
        self.memory = memory
        self.address = address
        self.expected = expected
        self.found = found


class Interrupted(Error):
    """The run was cancelled; the port is released. The message says what it left half done."""


class RecordsError(Error):
    """The records (``records=``) could not be opened, or refused a serial number or a row."""


def _raise_for(result: Result) -> None:
    message = result.error or "the run failed"
    kind = result.error_kind
    if kind in ("request", "image"):
        raise ImageError(message, result)
    if kind == "records":
        raise RecordsError(message, result)
    if kind == "port":
        raise PortError(message, result, [note for note in result.notes if note != result.error])
    if kind == "not_responding":
        raise NotResponding(message, result)
    if kind == "interrupted":
        raise Interrupted(message, result)
    if kind == "verify":
        for name in ("flash", "eeprom"):
            memory = getattr(result, name)
            if memory and memory.mismatch:
                m = memory.mismatch
                text = next((n for n in result.notes if "verify failed" in n), f"{name} verify failed")
                raise VerifyFailed(text, result, name, m.address, m.expected, m.found)
        raise VerifyFailed("verify failed", result, "flash", 0, 0, None)
    raise Error(message, result)


# The requests.


def _image(value: Optional[Image], what: str) -> Any:
    if value is None:
        return None
    if isinstance(value, (bytes, bytearray, memoryview)):
        return {"data_base64": base64.b64encode(bytes(value)).decode("ascii")}
    if isinstance(value, (str, os.PathLike)):
        return os.fspath(value)
    raise TypeError(f"{what} is a file's path or bytes, not {type(value).__name__}")


def _read_back(value: ReadBack, what: str) -> Any:
    if isinstance(value, bool):
        return value
    if isinstance(value, (str, os.PathLike)):
        return os.fspath(value)
    raise TypeError(f"{what} is True, False or a file's path, not {type(value).__name__}")


def _settings(
    baud: int,
    reset: str,
    timeout_ms: int,
    retries: int,
    format: str,
    records: Optional[str],
    station_name: Optional[str],
    serial_start: Optional[int],
    serial_at: Optional[Union[int, str]],
    serial_format: Optional[str],
) -> Dict[str, Any]:
    request: Dict[str, Any] = {
        "baud": baud,
        "reset": reset,
        "timeout_ms": timeout_ms,
        "retries": retries,
        "format": format,
    }
    for key, value in (
        ("records", records),
        ("station_name", station_name),
        ("serial_start", serial_start),
        ("serial_at", serial_at),
        ("serial_format", serial_format),
    ):
        if value is not None:
            request[key] = os.fspath(value) if isinstance(value, os.PathLike) else value
    return request


EventHandler = Callable[[Event], None]


def _run(requests: Sequence[Dict[str, Any]], on_event: Optional[EventHandler], cancel: Optional[threading.Event]):
    """Every request's run at once, each on a worker thread of its own, the
    events handed on from one queue on this thread; waits in slices so that
    Ctrl-C and ``cancel`` are seen."""
    events: "queue.Queue[Any]" = queue.Queue()
    handle = _native.Cancel()
    outcomes: List[Any] = [None] * len(requests)
    finished = object()

    def work(index: int, request: Dict[str, Any]) -> None:
        try:
            outcomes[index] = _native.run(json.dumps(request), events.put, handle)
        except BaseException as error:  # noqa: B902 - handed to the calling thread
            outcomes[index] = error
        finally:
            events.put(finished)

    workers = [
        threading.Thread(target=work, args=(k, r), name=f"quillmar {r.get('port')}", daemon=True)
        for k, r in enumerate(requests)
    ]
    for worker in workers:
        worker.start()
    running = len(workers)
    try:
        while running:
            if cancel is not None and cancel.is_set():
                handle.raise_()
            try:
                item = events.get(timeout=_SLICE_SECONDS)
            except queue.Empty:
                continue
            if item is finished:
                running -= 1
            elif on_event is not None:
                on_event(_event(item))
    except BaseException:
        # Ctrl-C, or on_event raised: every run ends where it stands and
        # releases its port before this goes on up.
        handle.raise_()
        for worker in workers:
            worker.join()
        raise
    for worker in workers:
        worker.join()
    results = []
    for outcome in outcomes:
        if isinstance(outcome, BaseException):
            raise outcome
        results.append(Result.from_json(outcome[1]))
    return results


_COMMON_DOC = """
    Common keywords:
        baud: the line's rate, one of the rates the link sets (default 19200).
        reset: how the board is reset before the greeting: "dtr" (default), "rts", "dtr+rts",
            "none", or a sequence such as "D1 W100 D0 W100".
        timeout_ms: milliseconds of silence before the device is given up on (1 to 3600000).
        retries: greetings tried again when unanswered (0 to 100).
        format: how image files are read: "auto" (default), "raw" or "ihex".
        records, station_name, serial_start, serial_at, serial_format: as the command line's
            --records and --serial-* options: a row for the board in an SQLite file or on a
            PostgreSQL server, and a serial number written into the EEPROM image.
        on_event: called with each :class:`Event` as it comes, on the calling thread.
        cancel: a threading.Event; once set, the run ends where it stands and
            :class:`Interrupted` is raised.
        check: raise the result's :class:`Error` when it is not ok (default); with False,
            return the result whatever it is.
"""


def _request(port: str, memories: Dict[str, Any], settings: Dict[str, Any]) -> Dict[str, Any]:
    """One board's request: its port, the memories named (None leaves one out), the settings."""
    return {"port": port, **{k: v for k, v in memories.items() if v is not None}, **settings}


def _one(
    port: str, memories: Dict[str, Any], settings: Dict[str, Any], on_event, cancel, check: bool
) -> Result:
    if not isinstance(port, str):
        raise TypeError(f"port is a port's name, not {type(port).__name__}")
    result = _run([_request(port, memories, settings)], on_event, cancel)[0]
    if check and not result.ok:
        _raise_for(result)
    return result


def program(
    port: str,
    *,
    flash: Optional[Image] = None,
    eeprom: Optional[Image] = None,
    verify: bool = False,
    baud: int = 19200,
    reset: str = "dtr",
    timeout_ms: int = 5000,
    retries: int = 0,
    format: str = "auto",
    records: Optional[str] = None,
    station_name: Optional[str] = None,
    serial_start: Optional[int] = None,
    serial_at: Optional[Union[int, str]] = None,
    serial_format: Optional[str] = None,
    on_event: Optional[EventHandler] = None,
    cancel: Optional[threading.Event] = None,
    check: bool = True,
) -> Result:
    """Writes the flash and/or EEPROM image to the board on ``port``, and with ``verify`` reads each back and
    compares it.

    flash, eeprom: an image, as a file's path (Intel HEX or raw, told apart by content; a .bin file raw)
        or as bytes. Both are checked before any port opens.
    verify: read each memory written back and compare it with its image.
    """
    memories = {"flash": _image(flash, "flash"), "eeprom": _image(eeprom, "eeprom"), "verify": verify}
    settings = _settings(baud, reset, timeout_ms, retries, format, records, station_name, serial_start, serial_at,
                         serial_format)
    return _one(port, memories, settings, on_event, cancel, check)


def verify(
    port: str,
    *,
    flash: Optional[Image] = None,
    eeprom: Optional[Image] = None,
    baud: int = 19200,
    reset: str = "dtr",
    timeout_ms: int = 5000,
    retries: int = 0,
    format: str = "auto",
    on_event: Optional[EventHandler] = None,
    cancel: Optional[threading.Event] = None,
    check: bool = True,
) -> Result:
    """Compares the board's flash and/or EEPROM with the images, writing nothing (``--verify-only``).

    A difference raises :class:`VerifyFailed`, which says where.
    """
    memories = {"flash": _image(flash, "flash"), "eeprom": _image(eeprom, "eeprom"), "verify_only": True}
    settings = _settings(baud, reset, timeout_ms, retries, format, None, None, None, None, None)
    return _one(port, memories, settings, on_event, cancel, check)


def read(
    port: str,
    *,
    flash: ReadBack = False,
    eeprom: ReadBack = False,
    baud: int = 19200,
    reset: str = "dtr",
    timeout_ms: int = 5000,
    retries: int = 0,
    format: str = "auto",
    on_event: Optional[EventHandler] = None,
    cancel: Optional[threading.Event] = None,
    check: bool = True,
) -> Result:
    """Reads the board's flash (its first 6144 bytes, all the device reads back) and/or its EEPROM (512 bytes).

    flash, eeprom: True to read the memory; a file's path to save it there as well (Intel HEX when named .hex
        or .eep, unless ``format`` says). The bytes are in ``result.flash_data`` and ``result.eeprom_data``.
    """
    memories = {
        "read_flash": _read_back(flash, "flash") or None,
        "read_eeprom": _read_back(eeprom, "eeprom") or None,
    }
    settings = _settings(baud, reset, timeout_ms, retries, format, None, None, None, None, None)
    return _one(port, memories, settings, on_event, cancel, check)


def program_many(
    ports: Sequence[str],
    *,
    flash: Optional[Image] = None,
    eeprom: Optional[Image] = None,
    verify: bool = False,
    baud: int = 19200,
    reset: str = "dtr",
    timeout_ms: int = 5000,
    retries: int = 0,
    format: str = "auto",
    on_event: Optional[EventHandler] = None,
    cancel: Optional[threading.Event] = None,
    check: bool = True,
) -> List[Result]:
    """Programs every board at once, each on a thread and a port of its own, as :func:`program` programs one;
    one board's failure neither stops nor slows another. Each event names its board's ``port``.

    Returns the results in the order of ``ports``. With ``check``, once every board has ended, a board that
    failed raises its error (the first such board's), whose ``results`` holds every board's result.
    """
    if isinstance(ports, str):
        raise TypeError("ports is a list of ports' names")
    memories = {"flash": _image(flash, "flash"), "eeprom": _image(eeprom, "eeprom"), "verify": verify}
    settings = _settings(baud, reset, timeout_ms, retries, format, None, None, None, None, None)
    results = _run([_request(p, memories, settings) for p in ports], on_event, cancel)
    if check:
        for result in results:
            if not result.ok:
                try:
                    _raise_for(result)
                except Error as error:
                    error.results = results
                    raise
    return results


for _function in (program, verify, read, program_many):
    _function.__doc__ = (_function.__doc__ or "") + _COMMON_DOC


@dataclass(frozen=True)
class Port:
    """A serial port present, as ``quillmar-cli --list-ports --json`` lists it."""

    name: str  #: the name that opens it, such as "/dev/ttyUSB0" or "COM3"
    com_name: Optional[str]  #: COMn for a native port, where it has one
    stable_names: List[str]  #: names that stay when the adapter moves to another socket
    description: str
    transport: str  #: "usb", "bluetooth" or "native"
    manufacturer: Optional[str]
    product: Optional[str]
    serial: Optional[str]
    vid: Optional[int]
    pid: Optional[int]
    driver: Optional[str]
    latency_timer_ms: Optional[int]  #: how long the adapter holds each reply, where the driver tells


def list_ports() -> List[Port]:
    """The serial ports present now, sorted by name."""
    known = {f.name for f in dataclasses.fields(Port)}
    return [Port(**{k: v for k, v in p.items() if k in known}) for p in json.loads(_native.list_ports())]
