// SPDX-License-Identifier: MIT
// Intel HEX records and files built by hand, their checksums worked out here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmar::test {

// One Intel HEX record, its checksum worked out from the format's own rule
// rather than by the code under test.
inline std::string HexRecord(unsigned type, unsigned address, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<std::uint8_t>(-sum & 0xFF));
    const char* digits = "0123456789ABCDEF";
    std::string text = ":";
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

inline std::string HexData(unsigned address, const std::vector<std::uint8_t>& data)
{
    return HexRecord(0x00, address, data);
}

inline const std::string HexEnd = HexRecord(0x01, 0, {});

// Records, each ended as the toolchain ends them.
inline std::vector<std::uint8_t> HexFile(const std::vector<std::string>& records, const char* end = "\r\n")
{
    std::string text;
    for (const std::string& r : records) text += r + end;
    return {text.begin(), text.end()};
}

}  // namespace quillmar::test
