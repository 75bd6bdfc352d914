// SPDX-License-Identifier: MIT
#pragma once

#include "RunDriver.h"
#include "StatusLine.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmar {

struct StepContext {
    Link& link;
    StatusLine& status;
};

struct StepResult {
    LinkStatus link = LinkStatus::Ok;
    std::optional<VerifyMismatch> mismatch;
};

// The conversation broke off: the step stops where it is.
inline StepResult Stopped(LinkStatus status)
{
    StepResult result;
    result.link = status;
    return result;
}

// Each takes an image of at least one byte that fits its memory; a verify
// runs only after its write went through.
StepResult WriteFlash(StepContext& step, const std::vector<std::uint8_t>& image);
StepResult VerifyFlash(StepContext& step, const std::vector<std::uint8_t>& image);
StepResult WriteEeprom(StepContext& step, const std::vector<std::uint8_t>& image);
StepResult VerifyEeprom(StepContext& step, const std::vector<std::uint8_t>& image);

}  // namespace quillmar
