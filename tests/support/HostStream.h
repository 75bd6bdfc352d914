// SPDX-License-Identifier: MIT
// What a host sent, read from the protocol alone, and the conversation expected for given images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::test {

// The bytes a host sent, read against the bootloader's sequences, written
// here from the protocol rather than from the run's code.
struct HostStream {
    std::string error;      // the first departure from the sequences
    bool cutShort = false;  // ends inside a sequence
    bool ended = false;     // the end command came last
    std::optional<std::uint32_t> flashAnnounced;
    std::vector<std::uint8_t> flashData;
    bool flashRead = false;
    bool eepromWrite = false;
    std::vector<std::uint8_t> eepromBlock;
    bool eepromRead = false;
    std::size_t length = 0;
};

// Greeting, then at most one of each in this order: flash write, flash
// read, EEPROM write, EEPROM read; then the end. A stream may stop
// anywhere (the run broke off), but may not go on past a wrong byte.
HostStream ParseHostStream(const std::vector<std::uint8_t>& sent);

// The whole conversation a run should send for these inputs (nullopt:
// that memory's step does not send anything).
std::vector<std::uint8_t> ExpectedConversation(const std::optional<std::vector<std::uint8_t>>& flash,
                                               const std::optional<std::vector<std::uint8_t>>& eeprom, bool verify);

}  // namespace quillmar::test
