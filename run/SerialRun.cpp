// SPDX-License-Identifier: MIT
#include "RunDriver.h"

#include "serial/SerialLink.h"

namespace quillmar {

RunOutcome RunProgramming(const RunInputs& inputs, Feedback& feedback)
{
    SerialLink link(inputs.replyTimeoutMs);
    return RunProgramming(inputs, feedback, link);
}

}  // namespace quillmar
