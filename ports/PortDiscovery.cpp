// SPDX-License-Identifier: MIT
// Discovery's shared pieces: a port's VID:PID text, a Windows instance id's serial number.
#include "PortDiscovery.h"

#include <cctype>
#include <cstdio>

namespace quillmar {

// Both ids are needed, so one alone gives an empty string. The mask keeps each to four hex digits,
// which makes the text nine characters and fits the buffer.
std::string PortInfo::VidPid() const
{
    if (!vendorId || !productId) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", *vendorId & 0xFFFF, *productId & 0xFFFF);
    return text;
}

std::string SerialNumberOfInstance(const std::string& instanceId)
{
    const auto upper = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    if (upper(instanceId.substr(0, 8)) == "FTDIBUS\\") {
        // VID_0403+PID_6001+A50285BIA: the third part.
        const auto slash = instanceId.find('\\', 8);
        // Keeps what lies between the two backslashes, or the whole rest when there is no second
        // one.
        const std::string ids = instanceId.substr(8, slash == std::string::npos ? std::string::npos : slash - 8);
        const auto first = ids.find('+');
        const auto second = first == std::string::npos ? first : ids.find('+', first + 1);
        if (second == std::string::npos || second + 1 >= ids.size()) return {};
        const std::string withChannel = ids.substr(second + 1);
        const char channel = withChannel.back();
        // A50285BIA loses its last letter and becomes A50285BI; a serial ending outside A to H is
        // returned whole.
        return channel >= 'A' && channel <= 'H' ? withChannel.substr(0, withChannel.size() - 1) : withChannel;
    }
    const auto slash = instanceId.find_last_of('\\');
    if (slash == std::string::npos) return {};
    const std::string last = instanceId.substr(slash + 1);
    // An ampersand marks an id that Windows made up, so it is not passed off as the adapter's
    // serial.
    return last.find('&') == std::string::npos ? last : std::string();
}

}  // namespace quillmar
