// SPDX-License-Identifier: MIT
// Intel HEX read into the bytes of a raw image, and written back: formats, faults, results.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Intel HEX, as AVR toolchains write their .hex and .eep files: text
// records that place bytes at addresses. Read into the bytes a raw image
// of the same memory would hold, so a step never learns which it was given.
namespace quillmar {

// How an image file is read. Auto takes Intel HEX text for what it
// describes and anything else as raw bytes.
enum class ImageFormat {
    Auto,
    Raw,
    IntelHex
};

enum class HexFault {
    None,
    NotARecord,  // a line that does not start with ':'
    BadDigit,    // a character in a record that is not a hex digit
    BadLength,   // the record is not as long as its byte count says
    BadChecksum,
    UnknownType,    // a record type other than 00 ... 05
    BadRecordSize,  // an address record (02, 03, 04, 05) or the end record with the wrong byte count
    Overlap,        // a byte placed twice
    BeyondMemory,   // a byte at or past the memory's size
    NoEnd,          // no end-of-file record: the file may have been cut short
    AfterEnd,       // something other than blank lines after the end-of-file record
};

struct HexError {
    HexFault fault = HexFault::None;
    std::uint32_t line = 0;     // 1-based; 0 for NoEnd
    std::uint32_t address = 0;  // Overlap, BeyondMemory
    std::uint8_t value = 0;     // BadChecksum: the checksum the record gives; BadDigit: the character;
                                // UnknownType, BadRecordSize: the record type
    std::uint8_t expected = 0;  // BadChecksum: the checksum its bytes call for
};

struct HexImage {
    HexError error;
    std::vector<std::uint8_t> bytes;
};

// Whether a file holds Intel HEX text rather than raw bytes: after an
// optional byte-order mark and blank space, a first line of ':' and hex
// digits. Raw bytes practically never begin with such a line of text, so
// raw images stay untouched; whatever follows is held to the format, so a
// HEX file damaged past its first line is refused, never sent as text.
bool LooksLikeIntelHex(std::span<const std::uint8_t> content);

// The bytes the records describe, from address 0 to the highest byte they
// place, gaps filled with 0xFF. Record types 00 (data), 01 (end of file),
// 02 and 04 (extended segment and linear address); 03 and 05 (start
// addresses) mean nothing to a bootloader and are passed over. Every byte
// must fall below memorySize; any fault leaves `bytes` empty.
HexImage ReadIntelHex(std::span<const std::uint8_t> text, std::uint32_t memorySize);

// An image that starts at address 0 as Intel HEX text: 16-byte data
// records and the end-of-file record, lines ended as the toolchain ends them.
std::string WriteIntelHex(std::span<const std::uint8_t> bytes);

}  // namespace quillmar
