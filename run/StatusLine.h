// SPDX-License-Identifier: MIT
#pragma once

#include "Feedback.h"

#include <cstdint>
#include <string>

namespace quillmar {

// The run's side of the status text: passes a text on only when it
// changes, so a front end is not asked to redraw the same percentage.
class StatusLine {
public:
    explicit StatusLine(Feedback& feedback) : feedback_(feedback) {}

    void Show(const std::string& text);
    // The phase's words plus counter * 100 / total, as a percentage.
    void Progress(Phase phase, std::uint32_t counter, std::uint32_t total);

    const std::string& Last() const { return last_; }

private:
    Feedback& feedback_;
    std::string last_;
    bool shown_ = false;
    // The progress behind last_, so that a byte that leaves the percentage
    // as it was costs no text to build; null when last_ is no progress.
    const char* lastPrefix_ = nullptr;
    std::uint32_t lastPercent_ = 0;
};

}  // namespace quillmar
