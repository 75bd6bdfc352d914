// SPDX-License-Identifier: MIT
// A refused plan worded for the command line: option names, files, Intel HEX lines, sizes.
#include "Refusals.h"

#include "run/HexText.h"
#include "run/Messages.h"
#include "serial/BaudRates.h"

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
    return memory.capacity + std::to_string(memory.maxImage);
}

// Words for a fault in the file's own records, put after the image's name by RefusalWords. What
// each field of the error means depends on the fault: `value` is a character, a checksum or a
// record type.
std::string HexProblem(const HexError& e)
{
    switch (e.fault) {
    case HexFault::NotARecord: return Line(e) + " does not start with ':'";
    case HexFault::BadDigit:
        // A character that prints is quoted, anything else is shown in hex. The range starts at
        // 0x21, so a space (0x20) comes out as a number and not as an easily missed ' '.
        if (e.value >= 0x21 && e.value <= 0x7E)
            return Line(e) + ": '" + std::string(1, static_cast<char>(e.value)) + "' is not a hex digit";
        return Line(e) + ": the byte " + Hex(e.value, 2) + " is not a hex digit";
    case HexFault::BadLength: return Line(e) + " is not as long as its byte count says";
    case HexFault::BadChecksum:
        return Line(e) + ": checksum " + Hex(e.value, 2) + ", its bytes call for " + Hex(e.expected, 2);
    case HexFault::UnknownType: return Line(e) + ": unknown record type " + Hex(e.value, 2);
    case HexFault::BadRecordSize: {
        // The size a type must have: none for 0x01, two bytes for 0x02 and 0x04, four for the
        // types left. A fault of this kind raised for a further type would be told "4 bytes" too.
        const char* size = e.value == 0x01 ? "0 bytes" : e.value == 0x02 || e.value == 0x04 ? "2 bytes" : "4 bytes";
        return Line(e) + ": a record of type " + Hex(e.value, 2) + " holds " + size;
    }
    case HexFault::Overlap:
        return Line(e) + " places a byte at " + Hex(e.address, 4) + " that an earlier record placed";
    // No line number here: the fault is a record that never came, so no line holds it.
    case HexFault::NoEnd: return "Intel HEX without an end-of-file record (cut short?)";
    case HexFault::AfterEnd: return Line(e) + " comes after the end-of-file record";
    // A byte beyond the memory needs the memory's capacity in its words, which the HexError lacks.
    // RefusalWords words it under TooLarge, and here it gets the general sentence below.
    case HexFault::BeyondMemory:
    case HexFault::None: break;
    }
    return "Intel HEX that cannot be read";
}

}  // namespace

std::string RefusalWords(const Refusal& refusal)
{
    // Some refusals concern no memory, such as a rate that cannot be set. Flash stands in for them
    // so that the reference has something to bind to; their words do not use it.
    const MemoryFacts& memory = FactsOf(refusal.memory.value_or(Memory::Flash));
    const std::string option = std::string("--") + memory.key;
    // Bytes given in memory may have no name.
    const std::string name = std::string(memory.name) + " image" + (refusal.file.empty() ? "" : " " + refusal.file);
    switch (refusal.rule) {
    case RefusalRule::ReadWithSeveralBoards:
        return "--read-" + std::string(memory.key) + ": reads one board into one file; give a single --port";
    case RefusalRule::ReadAndWrite:
        return "--read-" + std::string(memory.key) + ": " + option + " names the " + memory.name
            + " already; give one of the two";
    case RefusalRule::VerifyOnlyWithoutImage: return "--verify-only: needs --flash and/or --eeprom to compare";
    case RefusalRule::NothingToDo: return text::SpecifyFiles;
    // No error code means the path could be looked at but is not a file to read from, so there is
    // no system message to show.
    case RefusalRule::Unreadable: return name + ": " + (refusal.error ? refusal.error.message() : "not a regular file");
    case RefusalRule::BadHex: return name + ": " + HexProblem(refusal.hex);
    // Two ways to be too large: an Intel HEX record that places a byte past the end, told with its
    // line and address, or an image whose size alone exceeds the memory, told in bytes.
    case RefusalRule::TooLarge:
        if (refusal.hex.fault == HexFault::BeyondMemory)
            return name + ": " + Line(refusal.hex) + " places a byte at " + Hex(refusal.hex.address, 4) + "; "
                + Capacity(memory);
        return name + " is " + std::to_string(refusal.size) + " bytes; " + Capacity(memory);
    case RefusalRule::Unverifiable:
        return name + " is " + std::to_string(refusal.size) + " bytes; the device reads back only "
            + std::to_string(memory.readBack) + ", so it cannot be verified";
    case RefusalRule::ImageChanged:
        return name + " has changed since the job was made: the job has sha256 " + refusal.expectedSha256
            + ", the file now " + refusal.foundSha256;
    case RefusalRule::CannotSave: {
        // The code invalid_argument is reworded, as the system's own message for it would tell the
        // user nothing about the path. Other codes keep the system's message.
        const std::string why = refusal.error == std::errc::invalid_argument ? "not a regular file"
                                                                             : refusal.error.message();
        return std::string("cannot save the ") + memory.name + " read-back as " + refusal.file + ": " + why;
    }
    case RefusalRule::RateNotSettable:
        return "--baud " + std::to_string(refusal.rate) + ": this system's serial ports cannot be set to it";
    }
    // Each case above returns, so this is reached only by a rule the switch does not list.
    return text::SpecifyFiles;
}

}  // namespace quillmar
