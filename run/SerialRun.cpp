// SPDX-License-Identifier: MIT
// The run on the machine's own serial port, for the front ends that have one.
#include "RunDriver.h"
#include "RunInputs.h"

#include "serial/SerialLink.h"

namespace quillmar {

RunOutcome RunProgramming(const Plan& plan, const std::string& port, Feedback& feedback,
                          const std::atomic<bool>* stopRequest)
{
    SerialLink link(plan.replyTimeoutMs);
    return RunProgramming(plan, port, feedback, link, stopRequest);
}

RunOutcome StartRun(const RunInputs& inputs, Feedback& feedback, const std::atomic<bool>* stopRequest)
{
    return StartRun(RequestOf(inputs), inputs.portName, feedback, stopRequest);
}

RunOutcome StartRun(const PlanRequest& request, const std::string& port, Feedback& feedback,
                    const std::atomic<bool>* stopRequest)
{
    SerialLink link(request.replyTimeoutMs);
    return StartRun(request, port, feedback, link, stopRequest);
}

}  // namespace quillmar
