// SPDX-License-Identifier: MIT
// The form's controls made into a plan, its refusals into the system's error boxes.
#include "RunInputs.h"

#include "StatusTexts.h"
#include "serial/BaudRates.h"

namespace quillmar {

// Makes a plan request from the form's fields, and takes a request as far as a run. MakePlan
// yields either a Plan, which goes to RunProgramming on the given link, or refusals, which are
// passed to the feedback while the link stays untouched.
PlanRequest RequestOf(const RunInputs& inputs)
{
    PlanRequest request;
    for (const MemoryFacts& m : Memories) {
        const FieldInputs& field = inputs.memories[m.memory];
        if (!field.text.empty()) request.memories[m.memory].image = field.fileName;
    }
    request.baud = SelectedBaudRate(inputs.baudText);
    request.verify = inputs.verify;
    return request;
}

RunOutcome StartRun(const RunInputs& inputs, Feedback& feedback, Link& link, const std::atomic<bool>* stopRequest)
{
    return StartRun(RequestOf(inputs), inputs.portName, feedback, link, stopRequest);
}

RunOutcome StartRun(const PlanRequest& request, const std::string& port, Feedback& feedback, Link& link,
                    const std::atomic<bool>* stopRequest)
{
    Planned planned = MakePlan(request);
    if (const Plan* plan = std::get_if<Plan>(&planned)) return RunProgramming(*plan, port, feedback, link, stopRequest);
    RunOutcome outcome;
    for (const Refusal& refusal : std::get<Refused>(planned).refusals) {
        feedback.Error(ErrorOf(refusal));
        outcome.errorShown = true;
    }
    // RunProgramming reports its own end, but a refused plan never gets there, so the end is
    // reported here, after the last error.
    feedback.RunEnded();
    return outcome;
}

}  // namespace quillmar
