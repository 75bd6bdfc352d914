// SPDX-License-Identifier: MIT
// Linux's udev as installed under a root: which rules file of a name it reads, what it keeps of a device.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quillmar::udev {

// The rules the quillmar-cli package installs.
inline constexpr const char* QuillmarRules = "60-quillmar.rules";

// A rules file as udev reads it: of the files of one name in its
// directories, the one in the first directory wins.
struct RulesFile {
    std::string name;     // "85-brltty.rules"
    std::string path;     // the winning file, under the root; empty when masked
    std::string shown;    // that file as on the machine itself: /usr/lib/udev/rules.d/85-brltty.rules
    bool masked = false;  // the winner is empty or a link to /dev/null
};

// Every rules file udev reads under `root` whose name contains `part`,
// sorted by name, masked ones included.
std::vector<RulesFile> RulesFiles(const std::string& root, const std::string& part);

// The file of that name udev reads, or one with an empty path when there
// is none or it is masked.
RulesFile Rules(const std::string& root, const std::string& name);

// The properties udev keeps for the character device `number`
// ("188:0"): its database entry's E: lines, by name.
std::map<std::string, std::string> Properties(const std::string& root, const std::string& number);

// `path` (absolute, as on the machine) under `root`.
std::string Under(const std::string& root, const std::string& path);

}  // namespace quillmar::udev
