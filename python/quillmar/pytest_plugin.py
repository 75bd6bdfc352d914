# SPDX-License-Identifier: MIT
# The pytest plugin: quillmar_sim, a simulated bootloader on a pseudo-terminal with its faults and memories.
"""pytest fixtures for testing a station's code before the boards exist.

``quillmar_sim`` is a simulated bootloader (quillmar-sim) on a pseudo-terminal,
started for the test and stopped after it: its ``port`` is what
:func:`quillmar.program` takes, and ``flash`` and ``eeprom`` are its memories
as the last run left them. Its faults come from a marker::

    @pytest.mark.quillmar_sim(silent=True)
    def test_a_dead_board(quillmar_sim): ...

``quillmar_sim_factory(**options)`` starts more, for several boards at once.

The program is the one ``--quillmar-sim PATH`` names, else the environment's
QUILLMAR_SIM, else ``quillmar-sim`` on PATH (the quillmar-cli package's).
Installed, the plugin is registered with pytest; from a build tree, give
``-p quillmar.pytest_plugin``.
"""

from __future__ import annotations

import os
import select
import shutil
import subprocess
import tempfile
from pathlib import Path
from typing import Callable, Iterator, List, Optional

import pytest

_START_SECONDS = 10.0


class Simulator:
    """One quillmar-sim on a pseudo-terminal of its own.

    Options (all optional): ``silent`` never answers; ``stop_after=N`` answers the first N bytes received, then
    nothing more; ``corrupt_flash=I`` and ``corrupt_eeprom=I`` invert the read-back's byte at index I;
    ``flash_in`` and ``eeprom_in`` are the memories' first contents (bytes); ``erase_ms`` the erase's time
    (default 1); ``baud`` paces every byte as on a line at that rate; ``extra`` more of quillmar-sim's options.
    """

    def __init__(
        self,
        program: str,
        *,
        silent: bool = False,
        stop_after: Optional[int] = None,
        corrupt_flash: Optional[int] = None,
        corrupt_eeprom: Optional[int] = None,
        flash_in: Optional[bytes] = None,
        eeprom_in: Optional[bytes] = None,
        erase_ms: int = 1,
        baud: Optional[int] = None,
        extra: Optional[List[str]] = None,
    ) -> None:
        self._dir = tempfile.TemporaryDirectory(prefix="quillmar-sim-")
        folder = Path(self._dir.name)
        self.flash_file = folder / "flash.out"
        self.eeprom_file = folder / "eeprom.out"
        argv = [program, "--erase-ms", str(erase_ms), "--flash-out", str(self.flash_file),
                "--eeprom-out", str(self.eeprom_file)]
        if silent:
            argv.append("--silent")
        for option, value in (("--stop-after", stop_after), ("--corrupt-flash", corrupt_flash),
                              ("--corrupt-eeprom", corrupt_eeprom), ("--baud", baud)):
            if value is not None:
                argv += [option, str(value)]
        for option, contents, name in (("--flash-in", flash_in, "flash.in"), ("--eeprom-in", eeprom_in, "eeprom.in")):
            if contents is not None:
                (folder / name).write_bytes(contents)
                argv += [option, str(folder / name)]
        argv += extra or []
        self._process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
        self.port = self._first_line()

    def _first_line(self) -> str:
        ready, _, _ = select.select([self._process.stdout], [], [], _START_SECONDS)
        line = self._process.stdout.readline().decode().strip() if ready else ""
        if not line:
            self.stop()
            raise RuntimeError(f"quillmar-sim did not start: {self._process.stderr.read().decode().strip()}")
        return line

    @property
    def flash(self) -> bytes:
        """The flash as the simulator saved it at the end of the last run (its 'q'), or when it stopped."""
        return self.flash_file.read_bytes() if self.flash_file.exists() else b""

    @property
    def eeprom(self) -> bytes:
        """The EEPROM, as :attr:`flash`."""
        return self.eeprom_file.read_bytes() if self.eeprom_file.exists() else b""

    def stop(self) -> None:
        """Ends the simulator, which saves its memories; a run that broke off leaves them so."""
        if self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(timeout=_START_SECONDS)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        for stream in (self._process.stdout, self._process.stderr):
            if stream:
                stream.close()

    def close(self) -> None:
        self.stop()
        self._dir.cleanup()

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("quillmar")
    group.addoption("--quillmar-sim", default=None, metavar="PATH",
                    help="the quillmar-sim program (default: $QUILLMAR_SIM, else quillmar-sim on PATH)")


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "quillmar_sim(**options): the faults and contents of the quillmar_sim fixture's simulator "
        "(silent, stop_after, corrupt_flash, corrupt_eeprom, flash_in, eeprom_in, erase_ms, baud, extra)",
    )


def _program(config: pytest.Config) -> str:
    given = config.getoption("--quillmar-sim") or os.environ.get("QUILLMAR_SIM")
    if given:
        if not Path(given).exists():
            raise pytest.UsageError(f"quillmar-sim not found at {given}")
        return given
    found = shutil.which("quillmar-sim")
    if not found:
        pytest.skip("quillmar-sim not found: install quillmar-cli, or give --quillmar-sim PATH")
    return found


@pytest.fixture
def quillmar_sim_factory(request: pytest.FixtureRequest) -> Iterator[Callable[..., Simulator]]:
    """Starts simulators with the options given (see :class:`Simulator`); all stop after the test."""
    program = _program(request.config)
    started: List[Simulator] = []

    def start(**options: object) -> Simulator:
        started.append(Simulator(program, **options))  # type: ignore[arg-type]
        return started[-1]

    yield start
    for simulator in started:
        simulator.close()


@pytest.fixture
def quillmar_sim(request: pytest.FixtureRequest, quillmar_sim_factory: Callable[..., Simulator]) -> Simulator:
    """A simulated bootloader on a pseudo-terminal, with the options of the test's quillmar_sim marker."""
    marker = request.node.get_closest_marker("quillmar_sim")
    return quillmar_sim_factory(**(marker.kwargs if marker else {}))
