// SPDX-License-Identifier: MIT
// What --help ends with: the examples, then the exit statuses in words.
#include "HelpFooter.h"

#include "HelpFacts.h"

namespace quillmar {

std::string HelpFooter()
{
    return std::string("Examples:\n") + HelpExamples() + "\n" + ExitStatusHelp;
}

}  // namespace quillmar
