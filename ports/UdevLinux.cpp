// SPDX-License-Identifier: MIT
// udev's rules directories in the order it reads them, masked files, and its device database.
#include "Udev.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace quillmar::udev {

namespace {

namespace fs = std::filesystem;

// The first that has a file of a name gives it; /lib/udev is the split
// /usr's, and the same directory where /usr is merged.
constexpr std::array<const char*, 5> Directories{"/etc/udev/rules.d", "/run/udev/rules.d",
                                                 "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                                                 "/lib/udev/rules.d"};

// A link is judged by its own text, before is_regular_file would follow it, so under another root
// it still counts. A file that cannot be examined counts as not masked: file_size then returns -1,
// not 0.
bool Masks(const fs::path& file)
{
    std::error_code ec;
    if (fs::is_symlink(file, ec) && fs::read_symlink(file, ec) == "/dev/null") return true;
    return fs::is_regular_file(file, ec) && fs::file_size(file, ec) == 0;
}

}  // namespace

std::string Under(const std::string& root, const std::string& path)
{
    // Joined as text because `path` is absolute, and fs::path's / operator would drop `root`.
    if (root.empty() || root == "/") return path;
    return root + path;
}

std::vector<RulesFile> RulesFiles(const std::string& root, const std::string& part)
{
    std::vector<RulesFile> files;
    for (const char* directory : Directories) {
        std::error_code ec;
        // A directory that is missing or unreadable sets `ec`, which ends this loop before its
        // first step; the search goes on with the next one.
        for (fs::directory_iterator it(Under(root, directory), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.find(part) == std::string::npos || !name.ends_with(".rules")) continue;
            bool seen = false;
            // Masked files stay in the list for this test too: an empty copy in /etc/udev/rules.d
            // hides the full one in /usr/lib/udev/rules.d.
            for (const RulesFile& file : files) seen = seen || file.name == name;
            if (seen) continue;
            RulesFile file;
            file.name = name;
            file.shown = std::string(directory) + "/" + name;
            file.masked = Masks(it->path());
            if (!file.masked) file.path = it->path().string();
            files.push_back(std::move(file));
        }
    }
    std::sort(files.begin(), files.end(), [](const RulesFile& a, const RulesFile& b) { return a.name < b.name; });
    return files;
}

RulesFile Rules(const std::string& root, const std::string& name)
{
    // RulesFiles matches parts of names, so asking for "60-quillmar.rules" may also bring
    // "160-quillmar.rules". A masked file comes back with `masked` set, which tells it from none
    // at all.
    for (RulesFile& file : RulesFiles(root, name))
        if (file.name == name) return file;
    return RulesFile{name, {}, {}, false};
}

std::map<std::string, std::string> Properties(const std::string& root, const std::string& number)
{
    std::map<std::string, std::string> properties;
    std::ifstream data(Under(root, "/run/udev/data/c" + number));
    for (std::string line; std::getline(data, line);) {
        if (!line.starts_with("E:")) continue;
        // The first '=' ends the name, so a value may hold more of them. In "E:ID_MODEL=X" it is
        // at 10, and the 8 characters from 2 are "ID_MODEL".
        const auto equals = line.find('=');
        if (equals != std::string::npos) properties[line.substr(2, equals - 2)] = line.substr(equals + 1);
    }
    return properties;
}

}  // namespace quillmar::udev
