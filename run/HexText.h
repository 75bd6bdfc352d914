// SPDX-License-Identifier: MIT
// Bytes as lower-case hex text, two digits a byte.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace quillmar {

// "0x001F", as addresses and bytes are shown.
inline std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Lower-case hex, two digits a byte.
inline std::string HexOf(const unsigned char* bytes, std::size_t count)
{
    constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0xF];
    }
    return hex;
}

}  // namespace quillmar
