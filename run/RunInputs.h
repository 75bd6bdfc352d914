// SPDX-License-Identifier: MIT
// What the window's and the page's controls hold when Start is pressed, and their way into a run.
#pragma once

#include "Feedback.h"
#include "Memories.h"
#include "Plan.h"
#include "RunDriver.h"
#include "serial/Link.h"

#include <atomic>
#include <string>

namespace quillmar {

// One memory's row of the form.
struct FieldInputs {
    // The field's text only decides whether the memory is written ...
    std::string text;
    // ... the path the last Browse recorded is what is opened.
    std::string fileName;
};

struct RunInputs {
    std::string portName;
    std::string baudText;
    PerMemory<FieldInputs> memories;
    bool verify = false;
};

// The plan the form asks for: each memory whose field holds text written
// from its recorded path (none recorded: that image's file error), at the
// listed rate the baud text names or at the port's own, DTR pulsed.
PlanRequest RequestOf(const RunInputs& inputs);

// The form's Start. Every image is checked before the port opens: a
// refused plan shows one error box per refusal, flash before EEPROM, and
// sends nothing; a good one runs on `link`.
RunOutcome StartRun(const RunInputs& inputs, Feedback& feedback, Link& link,
                    const std::atomic<bool>* stopRequest = nullptr);
// The same for a request a form made and adjusted (the fuzz target's raw
// images and short time-outs), on `port`.
RunOutcome StartRun(const PlanRequest& request, const std::string& port, Feedback& feedback, Link& link,
                    const std::atomic<bool>* stopRequest = nullptr);
// The same on the machine's own serial port.
RunOutcome StartRun(const RunInputs& inputs, Feedback& feedback, const std::atomic<bool>* stopRequest = nullptr);
// A request's on the machine's own serial port, whose replies are waited
// for as long as the request says.
RunOutcome StartRun(const PlanRequest& request, const std::string& port, Feedback& feedback,
                    const std::atomic<bool>* stopRequest = nullptr);

}  // namespace quillmar
