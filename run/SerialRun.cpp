// SPDX-License-Identifier: MIT
// The run on the real serial port: RunProgramming over a SerialLink.
#include "RunDriver.h"

#include "serial/SerialLink.h"

namespace quillmar {

RunOutcome RunProgramming(const RunInputs& inputs, Feedback& feedback)
{
    SerialLink link(inputs.replyTimeoutMs);
    return RunProgramming(inputs, feedback, link);
}

}  // namespace quillmar
