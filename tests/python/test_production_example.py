# SPDX-License-Identifier: MIT
# A small production test, as docs/python.md shows it: a board programmed, its result checked, its EEPROM read back.
import struct

import pytest

import quillmar

FIRMWARE = bytes(range(256)) * 8  # stands in for the firmware.hex a station would load
CALIBRATION = struct.pack("<HH", 0x0102, 512)  # the EEPROM's first fields: layout version, full scale


@pytest.fixture
def board(quillmar_sim):
    # The simulated board's port; on the line, the port of the station's adapter.
    return quillmar_sim.port


def test_firmware_and_calibration_are_written_and_verified(board):
    result = quillmar.program(board, flash=FIRMWARE, eeprom=CALIBRATION, verify=True, baud=115200)
    assert result.flash.verified and result.eeprom.verified
    assert result.flash.written == len(FIRMWARE)


def test_the_calibration_reads_back(board):
    quillmar.program(board, eeprom=CALIBRATION, baud=115200)
    result = quillmar.read(board, eeprom=True, baud=115200)
    version, full_scale = struct.unpack_from("<HH", result.eeprom_data)
    assert (version, full_scale) == (0x0102, 512)


@pytest.mark.quillmar_sim(silent=True)
def test_a_dead_board_fails_with_a_clear_error(board):
    with pytest.raises(quillmar.NotResponding):
        quillmar.program(board, flash=FIRMWARE, timeout_ms=300)
