// SPDX-License-Identifier: MIT
// POSIX has no word for an adapter's latency timer.
#include "LatencyTimer.h"

namespace quillmar {

std::optional<unsigned> LatencyTimerOf(const std::string&, const std::string&)
{
    return std::nullopt;
}

}  // namespace quillmar
