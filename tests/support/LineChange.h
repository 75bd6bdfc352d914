// SPDX-License-Identifier: MIT
#pragma once

#include "serial/Link.h"

#include <cstdint>

namespace quillmar::test {

// A modem line set by a link on a virtual clock, and when.
struct LineChange {
    ModemLines lines;
    bool asserted;
    std::uint64_t atMs;
    bool operator==(const LineChange&) const = default;
};

}  // namespace quillmar::test
