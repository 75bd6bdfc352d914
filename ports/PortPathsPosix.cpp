// SPDX-License-Identifier: MIT
// POSIX's path patterns: glob over the names that exist, links that lead nowhere left out.
#include "PortFilter.h"

#include <filesystem>
#include <system_error>

#include <glob.h>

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

}  // namespace quillmar
