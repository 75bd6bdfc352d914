// SPDX-License-Identifier: MIT
// POSIX has no list of serial ports: a system's own sibling gives one, and
// here ports are named by their paths alone.
#include "PortDiscovery.h"

namespace quillmar {

std::vector<PortInfo> ListSerialPorts()
{
    return {};
}

}  // namespace quillmar
