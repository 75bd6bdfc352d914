// SPDX-License-Identifier: MIT
#include "ProgressText.h"

#include "Messages.h"

namespace quillmar {

std::uint32_t Percent(std::uint32_t counter, std::uint32_t total)
{
    return total == 0 ? 0 : counter * 100u / total;
}

std::string ProgressText(std::string_view prefix, std::uint32_t percent)
{
    std::string text(prefix);
    text += std::to_string(percent);
    text += '%';
    return text;
}

const char* PhaseWords(Phase phase)
{
    switch (phase) {
    case Phase::FlashWriting: return text::FlashWriting;
    case Phase::FlashVerifying: return text::FlashVerifying;
    case Phase::FlashReading: return text::FlashReading;
    case Phase::EepromWriting: return text::EepromWriting;
    case Phase::EepromVerifying: return text::EepromVerifying;
    case Phase::EepromReading: return text::EepromReading;
    }
    return "";
}

}  // namespace quillmar
