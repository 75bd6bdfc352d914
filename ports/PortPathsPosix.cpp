// SPDX-License-Identifier: MIT
// POSIX's path patterns: glob over the names that exist, links that lead nowhere left out, terminals.
#include "PortFilter.h"

#include "serial/TerminalDevice.h"

#include <filesystem>
#include <system_error>

#include <glob.h>
#include <sys/stat.h>

namespace quillmar {

std::vector<std::string> PathsMatching(const std::string& pattern, const std::vector<PortInfo>&)
{
    std::vector<std::string> paths;
    glob_t found{};
    // glob() sorts what it finds, and lists links by their own names.
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (std::size_t k = 0; k < found.gl_pathc; ++k) {
            std::error_code ec;
            // A link left by an adapter that has gone leads nowhere.
            if (std::filesystem::exists(found.gl_pathv[k], ec)) paths.emplace_back(found.gl_pathv[k]);
        }
    }
    globfree(&found);
    return paths;
}

// Opening a port to ask would reset the board behind it.
bool IsSerialDevice(const std::string& name)
{
    struct stat node {};
    return stat(name.c_str(), &node) == 0 && S_ISCHR(node.st_mode)
        && KindOfTerminal(node.st_rdev) != TerminalKind::None;
}

}  // namespace quillmar
