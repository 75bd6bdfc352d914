// SPDX-License-Identifier: MIT
// Linux's latency timer: the latency_timer file beside the tty's device in sysfs.
#include "LatencyTimer.h"

#include <filesystem>
#include <fstream>

namespace quillmar {

std::optional<unsigned> LatencyTimerOf(const std::string& devicePath, const std::string& ttyClass)
{
    namespace fs = std::filesystem;
    // A /dev/serial/by-id/ name is a link to the node sysfs knows.
    std::error_code ec;
    const fs::path node = fs::canonical(devicePath, ec);
    std::ifstream file(fs::path(ttyClass) / (ec ? fs::path(devicePath) : node).filename() / "device" / "latency_timer");
    unsigned ms = 0;
    if (!(file >> ms)) return std::nullopt;
    return ms;
}

}  // namespace quillmar
