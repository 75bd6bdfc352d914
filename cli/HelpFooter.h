// SPDX-License-Identifier: MIT
// What --help ends with: this system's examples and the exit statuses.
#pragma once

#include <string>

namespace quillmar {

// What --help ends with: this system's examples (one file per system),
// then the exit statuses in words.
std::string HelpFooter();
const char* HelpExamples();

// The system's names in the options' descriptions: the ports --port takes,
// a --ports-matching path pattern, a port as --progress-fd names it.
const char* HelpPortNames();
const char* HelpPathPattern();
const char* HelpPortExample();

}  // namespace quillmar
