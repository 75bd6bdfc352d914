// SPDX-License-Identifier: MIT
#pragma once

#include "serial/Link.h"

#include <string>

namespace quillmar {

// What one run takes from its front end.
struct RunInputs {
    std::string portName;
    std::string baudText;
    // The field texts only decide whether each step runs ...
    std::string flashText;
    std::string eepromText;
    // ... the recorded paths are what is opened.
    std::string flashFileName;
    std::string eepromFileName;
    bool verify = false;
    int replyTimeoutMs = DefaultReplyTimeoutMs;
};

}  // namespace quillmar
