// SPDX-License-Identifier: MIT
// POSIX cannot tell who has a device open: the advisory lock and the
// exclusive flag are all the ownership the link goes by.
#include "PortHolders.h"

namespace quillmar {

std::vector<ProcessInfo> ProcessesHolding(const std::string&, bool* someUnseen, const std::string&)
{
    if (someUnseen) *someUnseen = true;
    return {};
}

std::vector<ProcessInfo> PortGrabbersRunning(const std::string&)
{
    return {};
}

}  // namespace quillmar
