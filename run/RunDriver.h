// SPDX-License-Identifier: MIT
#pragma once

#include "Feedback.h"
#include "RunInputs.h"
#include "serial/Link.h"

#include <cstdint>
#include <vector>

namespace quillmar {

enum class Memory { Flash, Eeprom };

// Where a verify found the device disagreeing with its image.
struct VerifyMismatch {
    Memory memory = Memory::Flash;
    std::uint32_t address = 0;
    std::uint8_t expected = 0;
    std::uint8_t found = 0;
    // The image is longer than the area the device reads back.
    bool beyondReadBack = false;
};

// What one memory's step did.
struct MemoryReport {
    std::uint32_t bytesWritten = 0;  // image bytes sent, without any fill
    bool verified = false;           // a verify ran and every compared byte matched
};

// What a run ended in, for front ends that report more than the status
// text and the error boxes (exit codes, details on a terminal).
struct RunOutcome {
    bool errorShown = false;
    bool verifyFailed = false;
    LinkStatus link = LinkStatus::Ok;  // why the conversation stopped early
    OpenFailure openFailure = OpenFailure::None;
    std::vector<VerifyMismatch> mismatches;
    MemoryReport flash;
    MemoryReport eeprom;
};

// One whole programming run on the serial port the inputs name.
RunOutcome RunProgramming(const RunInputs& inputs, Feedback& feedback);

// The same run on a given link, which it opens and closes.
RunOutcome RunProgramming(const RunInputs& inputs, Feedback& feedback, Link& link);

}  // namespace quillmar
