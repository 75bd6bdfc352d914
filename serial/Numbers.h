// SPDX-License-Identifier: MIT
// Decimal digits as a bounded number, header-only so that the simulator reads its options alike.
#pragma once

#include <optional>
#include <string_view>

namespace quillmar {

// Decimal digits alone (no blank, no sign), as a number no larger than
// `max`. Header-only, so that the simulator can read its options the same
// way without linking the link.
constexpr std::optional<unsigned long> DecimalNumber(std::string_view digits, unsigned long max)
{
    if (digits.empty()) return std::nullopt;
    unsigned long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<unsigned long>(c - '0');
        // Checked before it is taken, so no text can overflow.
        if (digit > max || value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace quillmar
