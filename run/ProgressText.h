// SPDX-License-Identifier: MIT
// Progress as text: the truncated percentage, "Flash writing... 37%", each phase's words.
#pragma once

#include "Feedback.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar {

// counter * 100 / total in unsigned 32-bit arithmetic, truncated.
std::uint32_t Percent(std::uint32_t counter, std::uint32_t total);

// "Flash writing... " and 37 give "Flash writing... 37%".
std::string ProgressText(std::string_view prefix, std::uint32_t percent);

// The status words of a phase: "Flash writing... ", "EEPORM veryfing... ".
const char* PhaseWords(Phase phase);
// The same without their trailing dots, as a heading or a grid shows
// them: "Flash writing".
std::string PhaseName(Phase phase);

}  // namespace quillmar
