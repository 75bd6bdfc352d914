// SPDX-License-Identifier: MIT
// Bytes as lower-case hex text, two digits a byte.
#pragma once

#include <cstddef>
#include <string>

namespace quillmar {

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
