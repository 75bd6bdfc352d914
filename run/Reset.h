// SPDX-License-Identifier: MIT
// How a board is reset before the greeting: steps on the modem lines, strategies, the reset text.
#pragma once

#include "serial/Link.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// One step of a reset: the lines set to a level, or a wait.
struct ResetStep {
    ModemLines lines = ModemLines::None;  // None: the step waits
    bool asserted = false;
    int waitMs = 0;

    bool operator==(const ResetStep&) const = default;
};
using ResetSequence = std::vector<ResetStep>;

// Boards wire the chip's reset to DTR (most USB adapters), to RTS, or to
// neither (reset by hand); each strategy pulses its lines as the window
// pulses DTR: asserted 100 ms, cleared, 100 ms more.
struct ResetStrategy {
    const char* name;
    ModemLines lines;
};
inline constexpr ResetStrategy ResetStrategies[] = {
    {"dtr", ModemLines::Dtr},
    {"rts", ModemLines::Rts},
    {"dtr+rts", ModemLines::DtrAndRts},
    {"none", ModemLines::None},
};

// Past these a sequence is a mistake, not a board's need.
inline constexpr int MaxResetWaitMs = 10'000;
inline constexpr std::size_t MaxResetSteps = 32;

ResetSequence PulseOf(ModemLines lines);
inline ResetSequence DefaultReset()
{
    return PulseOf(ModemLines::Dtr);
}

// What a front end's reset text asks for: a strategy's name, or steps
// such as "D1 W100 D0 W100" (D or R for the line, 1 or 0 for its level,
// W and milliseconds for a wait), apart by blanks or commas. Without a
// sequence, `error` says what is wrong, as words to follow the option's name.
struct ResetChoice {
    std::optional<ResetSequence> sequence;
    std::string error;
};
ResetChoice ParseReset(std::string_view text);

// Runs the sequence on the open port; a stop request ends it early.
LinkStatus RunReset(Link& link, const ResetSequence& sequence);

}  // namespace quillmar
