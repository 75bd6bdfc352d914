// SPDX-License-Identifier: MIT
#include "StatusLine.h"

#include "ProgressText.h"

namespace quillmar {

void StatusLine::Show(const std::string& text)
{
    lastPrefix_ = nullptr;
    if (shown_ && text == last_) return;
    last_ = text;
    shown_ = true;
    feedback_.SetStatusText(text);
}

void StatusLine::Progress(Phase phase, std::uint32_t counter, std::uint32_t total)
{
    const char* prefix = PhaseWords(phase);
    const std::uint32_t percent = Percent(counter, total);
    // Prefixes are compared by address, which costs less than comparing their letters.
    if (prefix != lastPrefix_ || percent != lastPercent_) {
        Show(ProgressText(prefix, percent));
        // Kept only after Show, which clears lastPrefix_; set before it, they would be lost and
        // each byte would build its text again.
        lastPrefix_ = prefix;
        lastPercent_ = percent;
    }
    feedback_.Progress(phase, counter, total);
}

}  // namespace quillmar
