// SPDX-License-Identifier: MIT
// What --help ends with: this system's examples and the exit statuses.
#pragma once

#include <string>

namespace quillmar {

// What --help ends with: this system's examples (one file per system),
// then the exit statuses in words.
std::string HelpFooter();
const char* HelpExamples();

}  // namespace quillmar
