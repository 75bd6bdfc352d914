// SPDX-License-Identifier: MIT
// Windows' path patterns: matched against the COM names the registry lists.
#include "PortFilter.h"

namespace quillmar {

// COM names are no files to glob: the registry's list is what exists.
std::vector<std::string> PathsMatching(const std::string& pattern, const std::vector<PortInfo>& ports)
{
    std::vector<std::string> paths;
    for (const PortInfo& port : ports)
        if (NameMatches(pattern, port.path)) paths.push_back(port.path);
    return paths;
}

}  // namespace quillmar
