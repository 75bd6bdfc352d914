// SPDX-License-Identifier: MIT
// The steps a run is made of, one per memory and action, and how each one ends.
#pragma once

#include "Feedback.h"
#include "serial/Link.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmar {

struct StepContext {
    Link& link;
    Feedback& feedback;
};

struct StepResult {
    LinkStatus link = LinkStatus::Ok;
    std::optional<VerifyMismatch> mismatch;
    // Bytes of the phase done when it stopped: image bytes the device took,
    // block bytes sent, read-back bytes taken.
    std::uint32_t done = 0;
};

// The conversation broke off: the step stops where it is.
inline StepResult Stopped(LinkStatus status, std::uint32_t done)
{
    StepResult result;
    result.link = status;
    result.done = done;
    return result;
}

// The phase's end, told as the result shows it.
inline StepResult Ended(StepContext& step, StepResult result)
{
    step.feedback.PhaseEnded(result.link != LinkStatus::Ok ? PhaseOutcome::Stopped
                                 : result.mismatch         ? PhaseOutcome::Mismatch
                                                           : PhaseOutcome::Complete);
    return result;
}

// Each takes an image of at least one byte that fits its memory; a verify
// runs only after its write went through, or on its own.
StepResult WriteFlash(StepContext& step, const std::vector<std::uint8_t>& image);
StepResult VerifyFlash(StepContext& step, const std::vector<std::uint8_t>& image);
StepResult WriteEeprom(StepContext& step, const std::vector<std::uint8_t>& image);
StepResult VerifyEeprom(StepContext& step, const std::vector<std::uint8_t>& image);

// The whole read-back area of each memory, with nothing erased or written.
StepResult ReadFlash(StepContext& step, std::vector<std::uint8_t>& contents);
StepResult ReadEeprom(StepContext& step, std::vector<std::uint8_t>& contents);

}  // namespace quillmar
