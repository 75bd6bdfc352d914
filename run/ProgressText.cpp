// SPDX-License-Identifier: MIT
// Progress as the status text shows it: the percentage, its text and each phase's words.
#include "ProgressText.h"

#include "Memories.h"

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
    const MemoryFacts& m = FactsOf(phase);
    return phase == m.writing ? m.writingWords : phase == m.verifying ? m.verifyingWords : m.readingWords;
}

std::string PhaseName(Phase phase)
{
    std::string words = PhaseWords(phase);
    while (!words.empty() && (words.back() == ' ' || words.back() == '.')) words.pop_back();
    return words;
}

}  // namespace quillmar
