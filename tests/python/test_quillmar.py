# SPDX-License-Identifier: MIT
# The quillmar module against the simulator: memories byte for byte, bytes images, each error from its fault, threads.
import _thread
import dataclasses
import json
import os
import subprocess
import threading
import time
from pathlib import Path

import pytest

import quillmar

FAST = {"baud": 115200, "timeout_ms": 2000}
FLASH = bytes((k * 7 + 3) & 0xFF for k in range(3000))
EEPROM = bytes((k * 5 + 1) & 0xFF for k in range(300))
NO_PORT = "/dev/quillmar-no-such-port"
# Slow enough that a run is still going when it is stopped.
PACED = {"baud": 9600}


def test_both_memories_are_written_and_verified_byte_for_byte(quillmar_sim, tmp_path):
    flash_file, eeprom_file = tmp_path / "fw.bin", tmp_path / "settings.bin"
    flash_file.write_bytes(FLASH)
    eeprom_file.write_bytes(EEPROM)
    result = quillmar.program(quillmar_sim.port, flash=flash_file, eeprom=str(eeprom_file), verify=True, **FAST)
    assert (result.ok, result.exit_status, result.error, result.error_kind) == (True, 0, None, None)
    assert result.port == quillmar_sim.port and result.baud == 115200
    flash = result.flash
    assert (flash.action, flash.file, flash.format, flash.bytes, flash.written, flash.verified, flash.ok) == (
        "write", str(flash_file), "raw", len(FLASH), len(FLASH), True, True)
    assert result.eeprom.verified and result.eeprom.written == len(EEPROM)
    assert quillmar_sim.flash[: len(FLASH)] == FLASH and set(quillmar_sim.flash[len(FLASH):]) == {0xFF}
    assert quillmar_sim.eeprom == EEPROM + b"\xff" * (512 - len(EEPROM))


def test_bytes_images_are_written_verified_and_read_back(quillmar_sim, tmp_path):
    quillmar.program(quillmar_sim.port, flash=FLASH, eeprom=bytearray(EEPROM), verify=True, **FAST)
    verified = quillmar.verify(quillmar_sim.port, flash=memoryview(FLASH), eeprom=EEPROM, **FAST)
    assert (verified.flash.action, verified.flash.verified, verified.eeprom.verified) == ("verify", True, True)
    read = quillmar.read(quillmar_sim.port, flash=True, eeprom=tmp_path / "eeprom.bin", **FAST)
    assert len(read.flash_data) == 6144 and read.flash_data[: len(FLASH)] == FLASH
    assert read.flash.file == "" and read.eeprom.file == str(tmp_path / "eeprom.bin")
    assert read.eeprom_data == quillmar_sim.eeprom == (tmp_path / "eeprom.bin").read_bytes()


def _mid_run(result):
    assert 0 < result.flash.written < len(FLASH)


# Each error from the fault that causes it: the simulator's options, the
# call's, the error, and what else it must say.
ERRORS = [
    pytest.param({}, {"port": NO_PORT, "flash": bytes(70000)}, quillmar.ImageError,
                 lambda e: e.result.error.startswith("flash image is 70000 bytes;") and e.result.error_kind == "image",
                 id="image-too-large"),
    pytest.param({}, {"port": NO_PORT, "flash": "/nonexistent/fw.hex"}, quillmar.ImageError,
                 lambda e: "No such file" in str(e), id="image-missing"),
    pytest.param({}, {"port": NO_PORT, "flash": FLASH, "baud": 14400}, quillmar.ImageError,
                 lambda e: str(e).startswith("baud: 14400 is not a rate") and e.result.error_kind == "request",
                 id="request-refused"),
    pytest.param({}, {"port": NO_PORT, "flash": FLASH}, quillmar.PortError,
                 lambda e: str(e.result.error) == "Com port error!" and any("no such port" in a for a in e.advice),
                 id="port-missing"),
    pytest.param({"silent": True}, {"flash": FLASH, "timeout_ms": 300}, quillmar.NotResponding,
                 lambda e: e.result.flash.written == 0 and str(e) == "Device not responding!", id="silent"),
    pytest.param({"stop_after": 100}, {"flash": FLASH, "timeout_ms": 300}, quillmar.NotResponding,
                 lambda e: _mid_run(e.result) is None, id="stop-after"),
    pytest.param({"corrupt_flash": 5}, {"flash": FLASH, "verify": True}, quillmar.VerifyFailed,
                 lambda e: (e.memory, e.address, e.expected, e.found) == ("flash", 5, FLASH[5], FLASH[5] ^ 0xFF),
                 id="corrupt-flash"),
    pytest.param({"corrupt_eeprom": 7}, {"eeprom": EEPROM, "verify": True}, quillmar.VerifyFailed,
                 lambda e: (e.memory, e.address, e.expected, e.found) == ("eeprom", 7, EEPROM[7], EEPROM[7] ^ 0xFF),
                 id="corrupt-eeprom"),
    pytest.param({}, {"eeprom": EEPROM, "records": "/nonexistent/units.db"}, quillmar.RecordsError,
                 lambda e: e.result.exit_status == 2 and "units.db" in str(e), id="records-refused"),
]


@pytest.mark.parametrize("sim_options, call, error, says", ERRORS)
def test_each_fault_raises_its_error(quillmar_sim_factory, sim_options, call, error, says):
    call = {**FAST, **call}
    if "port" not in call:
        call["port"] = quillmar_sim_factory(**sim_options).port
    with pytest.raises(error) as caught:
        quillmar.program(**call)
    assert isinstance(caught.value, quillmar.Error) and not caught.value.result.ok
    assert says(caught.value), caught.value.result
    # Without check the same result comes back instead.
    unchecked = quillmar.program(**call, check=False)
    assert (unchecked.exit_status, unchecked.error_kind) == (caught.value.result.exit_status,
                                                             caught.value.result.error_kind)


@pytest.mark.quillmar_sim(corrupt_flash=5)
def test_events_come_in_order_on_the_calling_thread_each_naming_its_port(quillmar_sim):
    events, threads = [], set()

    def on_event(event):
        events.append(event)
        threads.add(threading.get_ident())

    with pytest.raises(quillmar.VerifyFailed):
        quillmar.program(quillmar_sim.port, flash=FLASH, eeprom=EEPROM, verify=True, on_event=on_event, **FAST)
    assert threads == {threading.get_ident()}
    assert {e.port for e in events} == {quillmar_sim.port}
    phases, current = [], None
    for event in events:
        if isinstance(event, quillmar.PhaseStarted):
            current = [(event.memory, event.action)]
            phases.append(current)
        elif isinstance(event, quillmar.Progress):
            assert event.total and event.done <= event.total
            current.append(event.percent)
        elif isinstance(event, quillmar.MismatchFound):
            assert (event.memory, event.address, event.found) == ("flash", 5, FLASH[5] ^ 0xFF)
            current.append("mismatch")
        elif isinstance(event, quillmar.PhaseEnded):
            current.append(event.outcome)
    assert [p[0] for p in phases] == [("flash", "write"), ("flash", "verify"), ("eeprom", "write"),
                                      ("eeprom", "verify")]
    for phase in phases:
        percents = [p for p in phase[1:] if isinstance(p, int)]
        assert percents == sorted(percents) and percents[-1] >= 99
    # Said as found; the mismatched byte is not counted, so the drain ends one short.
    assert phases[1][1] == "mismatch" and phases[1][-2] == 99
    assert [p[-1] for p in phases] == ["complete", "mismatch", "complete", "complete"]
    assert isinstance(events[-1], quillmar.RunEnded)


@pytest.mark.quillmar_sim(**PACED)
def test_a_cancel_from_another_thread_ends_the_run_and_frees_the_port(quillmar_sim):
    cancel = threading.Event()
    timer = threading.Timer(0.5, cancel.set)
    timer.start()
    started = time.monotonic()
    with pytest.raises(quillmar.Interrupted) as caught:
        quillmar.program(quillmar_sim.port, flash=FLASH, cancel=cancel, **{**FAST, **PACED})
    assert time.monotonic() - started < 2.5
    assert caught.value.result.error.startswith("interrupted: flash partly written")
    assert caught.value.result.exit_status == 130
    assert quillmar.program(quillmar_sim.port, eeprom=b"\x01", **FAST).ok


@pytest.mark.quillmar_sim(**PACED)
def test_ctrl_c_ends_the_run_frees_the_port_and_goes_on_up(quillmar_sim):
    threading.Timer(0.5, _thread.interrupt_main).start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        quillmar.program(quillmar_sim.port, flash=FLASH, **FAST)
    # The whole flash would take some 6 s at the simulator's pace.
    assert time.monotonic() - started < 2.5
    assert quillmar.program(quillmar_sim.port, eeprom=b"\x01", **FAST).ok


def test_two_boards_from_two_threads_at_once_each_with_its_own_events(quillmar_sim_factory):
    sims = [quillmar_sim_factory(baud=38400), quillmar_sim_factory(baud=38400)]
    images = [FLASH, FLASH[::-1]]
    seen = {}

    def board(sim, image):
        events = []
        started = time.monotonic()
        result = quillmar.program(sim.port, flash=image, verify=True, on_event=events.append, **FAST)
        seen[sim.port] = (result, events, threading.get_ident(), started, time.monotonic())

    threads = [threading.Thread(target=board, args=pair) for pair in zip(sims, images)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert len(seen) == 2
    (a, b) = (seen[s.port] for s in sims)
    assert a[2] != b[2] and max(a[3], b[3]) < min(a[4], b[4])  # two threads, at the same time
    for sim, image in zip(sims, images):
        result, events, *_ = seen[sim.port]
        assert result.ok and {e.port for e in events} == {sim.port}
        assert isinstance(events[-1], quillmar.RunEnded)
        assert sim.flash[: len(image)] == image


def test_program_many_runs_every_board_and_one_failure_stops_no_other(quillmar_sim_factory):
    good, dead = quillmar_sim_factory(), quillmar_sim_factory(silent=True)
    events = []
    with pytest.raises(quillmar.NotResponding) as caught:
        quillmar.program_many([good.port, dead.port], flash=FLASH, verify=True, on_event=events.append,
                              baud=115200, timeout_ms=500)
    results = caught.value.results
    assert [r.port for r in results] == [good.port, dead.port]
    assert results[0].ok and results[1].error_kind == "not_responding"
    assert good.flash[: len(FLASH)] == FLASH
    for port in (good.port, dead.port):
        own = [e for e in events if e.port == port]
        assert isinstance(own[-1], quillmar.RunEnded)
    assert any(isinstance(e, quillmar.ErrorShown) and e.kind == "not_responding" and e.port == dead.port
               for e in events)


def test_records_number_each_board_into_its_eeprom(quillmar_sim, tmp_path):
    records = {"records": str(tmp_path / "units.db"), "serial_start": 100, "serial_at": 0, "station_name": "bench"}
    first = quillmar.program(quillmar_sim.port, eeprom=EEPROM, **records, **FAST)
    assert "serial number 100" in first.notes
    assert quillmar_sim.eeprom[:2] == (100).to_bytes(2, "little") and quillmar_sim.eeprom[2:300] == EEPROM[2:]
    assert "serial number 101" in quillmar.program(quillmar_sim.port, eeprom=EEPROM, **records, **FAST).notes


def test_the_arguments_python_checks_itself():
    with pytest.raises(TypeError):
        quillmar.program(NO_PORT, flash=1234)
    with pytest.raises(TypeError):
        quillmar.read(NO_PORT, flash=3)
    with pytest.raises(TypeError):
        quillmar.program_many(NO_PORT, flash=FLASH)


def test_ports_and_versions_are_the_command_lines():
    cli = os.environ.get("QUILLMAR_CLI")
    if not cli:
        pytest.skip("QUILLMAR_CLI names no quillmar-cli")
    listed = subprocess.run([cli, "--list-ports", "--json"], capture_output=True, check=True, timeout=60).stdout
    assert [dataclasses.asdict(p) for p in quillmar.list_ports()] == json.loads(listed)
    said = subprocess.run([cli, "--version"], capture_output=True, check=True, timeout=60, text=True).stdout
    assert said.strip() == f"quillmar-cli {quillmar.version()}" and quillmar.__version__ == quillmar.version()
    assert quillmar.schema_version() == 1


def test_the_docs_show_the_production_example_as_it_is():
    docs = os.environ.get("QUILLMAR_DOCS")
    if not docs:
        pytest.skip("QUILLMAR_DOCS names no docs folder")
    example = (Path(__file__).parent / "test_production_example.py").read_text()
    assert example in (Path(docs) / "python.md").read_text()
