// SPDX-License-Identifier: MIT
#include "HelpFooter.h"

#include "HelpFacts.h"

namespace quillmar {

std::string HelpFooter()
{
    return std::string("Examples:\n") + HelpExamples() + "\n" + ExitStatusHelp;
}

}  // namespace quillmar
