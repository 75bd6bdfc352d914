# SPDX-License-Identifier: MIT
# libquillmar through ctypes: finding and loading the library, its C interface's signatures, texts freed.
"""The C interface of libquillmar (quillmar/quillmar.h), as ctypes sees it.

The library is looked for, in order: the file named by the environment
variable QUILLMAR_LIBRARY; libquillmar.so.1 (quillmar.dll on Windows) in the
folder that holds this package, as in the build tree and the Windows ZIP;
then wherever the system's loader finds libquillmar.so.1, as installed by
the libquillmar1 package. Never the development link libquillmar.so.
"""

from __future__ import annotations

import ctypes
import os
from pathlib import Path
from typing import Callable, Optional, Tuple

LIBRARY_NAME = "quillmar.dll" if os.name == "nt" else "libquillmar.so.1"

EventFunction = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)

# The folder added for the DLL's own dependencies; closing it would take it away again.
_dll_directory = None


def _load() -> ctypes.CDLL:
    global _dll_directory
    explicit = os.environ.get("QUILLMAR_LIBRARY")
    if explicit:
        candidates = [Path(explicit)]
    else:
        beside = Path(__file__).resolve().parent.parent / LIBRARY_NAME
        candidates = [beside] if beside.exists() else []
    for path in candidates:
        if os.name == "nt" and hasattr(os, "add_dll_directory"):
            _dll_directory = os.add_dll_directory(str(path.resolve().parent))
        return ctypes.CDLL(str(path))
    try:
        return ctypes.CDLL(LIBRARY_NAME)
    except OSError as error:
        raise OSError(
            f"{LIBRARY_NAME} not found: install libquillmar1, or name the library in QUILLMAR_LIBRARY ({error})"
        ) from error


library = _load()
library.quillmar_version.restype = ctypes.c_char_p
library.quillmar_version.argtypes = []
library.quillmar_schema_version.restype = ctypes.c_int
library.quillmar_schema_version.argtypes = []
library.quillmar_cancel_new.restype = ctypes.c_void_p
library.quillmar_cancel_new.argtypes = []
library.quillmar_cancel_raise.restype = None
library.quillmar_cancel_raise.argtypes = [ctypes.c_void_p]
library.quillmar_cancel_raised.restype = ctypes.c_int
library.quillmar_cancel_raised.argtypes = [ctypes.c_void_p]
library.quillmar_cancel_free.restype = None
library.quillmar_cancel_free.argtypes = [ctypes.c_void_p]
library.quillmar_run.restype = ctypes.c_int
library.quillmar_run.argtypes = [
    ctypes.c_char_p,
    EventFunction,
    ctypes.c_void_p,
    ctypes.c_void_p,
    ctypes.POINTER(ctypes.c_void_p),
]
library.quillmar_list_ports.restype = ctypes.c_void_p
library.quillmar_list_ports.argtypes = []
library.quillmar_free.restype = None
library.quillmar_free.argtypes = [ctypes.c_void_p]


def _taken(pointer: Optional[int]) -> str:
    """The library's text as a str, freed."""
    if not pointer:
        return ""
    try:
        return ctypes.string_at(pointer).decode("utf-8")
    finally:
        library.quillmar_free(pointer)


class Cancel:
    """A quillmar_cancel handle: raised from any thread, it ends the runs it was given to."""

    def __init__(self) -> None:
        self.handle = library.quillmar_cancel_new()
        if not self.handle:
            raise MemoryError("quillmar_cancel_new")

    def raise_(self) -> None:
        library.quillmar_cancel_raise(self.handle)

    def raised(self) -> bool:
        return bool(library.quillmar_cancel_raised(self.handle))

    def __del__(self) -> None:
        if getattr(self, "handle", None):
            library.quillmar_cancel_free(self.handle)
            self.handle = None


def version() -> str:
    return library.quillmar_version().decode("ascii")


def schema_version() -> int:
    return int(library.quillmar_schema_version())


def run(request: str, on_line: Callable[[str], None], cancel: Cancel) -> Tuple[int, str]:
    """One board's run: its exit status and its result's JSON text. Blocks;
    `on_line` gets each event's JSON text on this thread as it comes."""

    def event(_user: Optional[int], line: bytes) -> None:
        on_line(line.decode("utf-8"))

    callback = EventFunction(event)
    result = ctypes.c_void_p()
    status = library.quillmar_run(request.encode("utf-8"), callback, None, cancel.handle, ctypes.byref(result))
    return int(status), _taken(result.value)


def list_ports() -> str:
    pointer = library.quillmar_list_ports()
    if not pointer:
        raise MemoryError("quillmar_list_ports")
    return _taken(pointer)
