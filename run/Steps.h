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
    bool verify;
};

struct StepResult {
    LinkStatus link = LinkStatus::Ok;
    std::optional<VerifyMismatch> mismatch;
    MemoryReport report;
};

// The conversation broke off: the step stops where it is.
inline StepResult Stopped(LinkStatus status)
{
    StepResult result;
    result.link = status;
    return result;
}

// Both take an image of at least one byte that fits its memory.
StepResult RunFlashStep(StepContext& step, const std::vector<std::uint8_t>& image);
StepResult RunEepromStep(StepContext& step, const std::vector<std::uint8_t>& image);

}  // namespace quillmar
