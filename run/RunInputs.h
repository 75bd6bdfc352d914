// SPDX-License-Identifier: MIT
// What one run takes from its front end: port, rate, reset, images, steps asked, a stop flag.
#pragma once

#include "ImageFile.h"
#include "IntelHex.h"
#include "Reset.h"
#include "serial/Link.h"

#include <atomic>
#include <memory>
#include <string>

namespace quillmar {

// What one run takes from its front end.
struct RunInputs {
    std::string portName;
    std::string baudText;
    // Exactly this rate when not 0, for a front end that offers the whole
    // of BaudRates; the baud text then only opens the port.
    long baudRate = 0;
    // What the modem lines do to reset the board before the greeting.
    ResetSequence reset = DefaultReset();
    // The field texts only decide whether each step runs ...
    std::string flashText;
    std::string eepromText;
    // ... the recorded paths are what is opened.
    std::string flashFileName;
    std::string eepromFileName;
    // How a step reads its file.
    ImageFormat format = ImageFormat::Auto;
    // Images a front end has loaded and checked before the port opened
    // (once for several boards); a step given one opens no file.
    std::shared_ptr<const Image> flashImage;
    std::shared_ptr<const Image> eepromImage;
    bool verify = false;
    // Compare the images with the device, erasing and writing nothing.
    bool verifyOnly = false;
    // Take each memory's whole read-back area into the outcome.
    bool readFlash = false;
    bool readEeprom = false;
    int replyTimeoutMs = DefaultReplyTimeoutMs;
    // Resets and greetings again when the greeting goes unanswered (a
    // bootloader not yet running); never once the erase has been sent.
    int greetRetries = 0;
    // Raised from outside to end the run where it stands (see Link).
    const std::atomic<bool>* stopRequest = nullptr;
};

}  // namespace quillmar
