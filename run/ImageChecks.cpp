// SPDX-License-Identifier: MIT
// The checks before a port opens, worded: why an image cannot be used or a read-back saved.
#include "ImageChecks.h"

#include <cstdio>

namespace quillmar {

namespace {

std::string Line(const HexError& e)
{
    return "Intel HEX line " + std::to_string(e.line);
}

// What the memory holds, after "; ".
std::string Capacity(const MemoryFacts& memory)
{
    // The number comes last, so `capacity` has to be wording that leads up to it.
    return memory.capacity + std::to_string(memory.maxImage);
}

std::string HexProblem(const HexError& e)
{
    switch (e.fault) {
    case HexFault::NotARecord: return Line(e) + " does not start with ':'";
    case HexFault::BadDigit:
        // Printable ASCII without the space is quoted as itself. A space inside a record comes out
        // as "the byte 0x20", since quoted it could hardly be seen.
        if (e.value >= 0x21 && e.value <= 0x7E)
            return Line(e) + ": '" + std::string(1, static_cast<char>(e.value)) + "' is not a hex digit";
        return Line(e) + ": the byte " + Hex(e.value, 2) + " is not a hex digit";
    case HexFault::BadLength: return Line(e) + " is not as long as its byte count says";
    case HexFault::BadChecksum:
        return Line(e) + ": checksum " + Hex(e.value, 2) + ", its bytes call for " + Hex(e.expected, 2);
    case HexFault::UnknownType: return Line(e) + ": unknown record type " + Hex(e.value, 2);
    case HexFault::BadRecordSize: {
        // Type 01 carries nothing and the address types 02 and 04 carry two bytes, which leaves
        // the start addresses 03 and 05 with four.
        const char* size = e.value == 0x01 ? "0 bytes" : e.value == 0x02 || e.value == 0x04 ? "2 bytes" : "4 bytes";
        return Line(e) + ": a record of type " + Hex(e.value, 2) + " holds " + size;
    }
    case HexFault::Overlap:
        return Line(e) + " places a byte at " + Hex(e.address, 4) + " that an earlier record placed";
    case HexFault::NoEnd: return "Intel HEX without an end-of-file record (cut short?)";
    case HexFault::AfterEnd: return Line(e) + " comes after the end-of-file record";
    // ImageRefusal words BeyondMemory itself, because that message needs the memory's capacity.
    case HexFault::BeyondMemory:
    case HexFault::None: break;
    }
    return "Intel HEX that cannot be read";
}

}  // namespace

std::string Hex(unsigned value, int digits)
{
    // `digits` is a minimum width: Hex(0x1234, 2) still gives "0x1234". Eight digits, the prefix
    // and the terminator take 11 of the 16 characters.
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string ImageRefusal(const MemoryFacts& memory, const std::string& file, const Image& image, bool verifying)
{
    const std::string name = std::string(memory.name) + " image " + file;
    switch (image.status) {
    // A good image goes on to the read-back check below the switch.
    case ImageStatus::Ok: break;
    case ImageStatus::Unreadable: return name + ": " + (image.error ? image.error.message() : "not a regular file");
    case ImageStatus::BadHex: return name + ": " + HexProblem(image.hex);
    case ImageStatus::TooLarge:
        // The record's address is named here, because FromText leaves `fileSize` at 0 when a
        // record lands past the memory.
        if (image.hex.fault == HexFault::BeyondMemory)
            return name + ": " + Line(image.hex) + " places a byte at " + Hex(image.hex.address, 4) + "; "
                + Capacity(memory);
        return name + " is " + std::to_string(image.fileSize) + " bytes; " + Capacity(memory);
    }
    // Only a verify is held to this limit. An image of exactly `readBack` bytes passes, one byte
    // more is refused.
    if (verifying && image.bytes.size() > memory.readBack)
        return name + " is " + std::to_string(image.bytes.size()) + " bytes; the device reads back only "
            + std::to_string(memory.readBack) + ", so it cannot be verified";
    return {};
}

std::string SaveRefusal(const MemoryFacts& memory, const std::string& file, std::error_code error)
{
    if (!error) return {};
    // CheckSavable answers invalid_argument for a path that exists as a device or a pipe, and the
    // system's own text for that code would not tell the user so.
    const std::string why = error == std::errc::invalid_argument ? "not a regular file" : error.message();
    return std::string("cannot save the ") + memory.name + " read-back as " + file + ": " + why;
}

}  // namespace quillmar
