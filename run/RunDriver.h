// SPDX-License-Identifier: MIT
// One programming run's entry and its outcome: each memory's report, where it broke off and why.
#pragma once

#include "Feedback.h"
#include "Memories.h"
#include "Plan.h"
#include "serial/Link.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {

// What one memory's steps did.
struct MemoryReport {
    bool loaded = false;  // its image was at hand and fit the memory
    std::uint32_t imageSize = 0;
    std::uint32_t bytesWritten = 0;  // image bytes the device took, without any fill
    bool written = false;            // the whole write went through
    bool verified = false;           // a verify ran and every compared byte matched
    std::optional<VerifyMismatch> mismatch;
    bool read = false;  // the whole read-back area is in readBack
    std::vector<std::uint8_t> readBack;
};

// The phase a run broke off in, and how far it had got.
struct Unfinished {
    Phase phase = Phase::FlashWriting;
    std::uint32_t done = 0;
    std::uint32_t total = 0;
};

// What a run ended in, for front ends that report more than the status
// text and the error boxes (exit codes, details on a terminal, JSON).
struct RunOutcome {
    bool errorShown = false;
    bool verifyFailed = false;
    LinkStatus link = LinkStatus::Ok;  // why the conversation stopped early
    OpenFailure openFailure = OpenFailure::None;
    std::optional<Unfinished> unfinished;
    int attempts = 0;  // greetings tried; 0 when the port never opened
    PerMemory<MemoryReport> memories;
};

// One whole programming run of a checked plan on the serial port named,
// the machine's own. `stopRequest`, raised from outside, ends it where it
// stands (see Link).
RunOutcome RunProgramming(const Plan& plan, const std::string& port, Feedback& feedback,
                          const std::atomic<bool>* stopRequest = nullptr);

// The same run on a given link, which it opens and closes. Holds no state
// beyond its arguments, so runs on different links may go on at once.
RunOutcome RunProgramming(const Plan& plan, const std::string& port, Feedback& feedback, Link& link,
                          const std::atomic<bool>* stopRequest = nullptr);

}  // namespace quillmar
