// SPDX-License-Identifier: MIT
#include "PortDiscovery.h"

#include <cstdio>

namespace quillmar {

std::string PortInfo::VidPid() const
{
    if (!vendorId || !productId) return {};
    char text[16];
    // Each number is padded to four digits: 0x12 and 0xABC give "0012:0abc", nine characters and
    // the null.
    std::snprintf(text, sizeof text, "%04x:%04x", *vendorId & 0xFFFF, *productId & 0xFFFF);
    return text;
}

}  // namespace quillmar
