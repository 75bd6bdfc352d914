// SPDX-License-Identifier: MIT
// One board's run as the command line, the station and a library make it, and its result.
#pragma once

#include "BoardFeedback.h"
#include "ProgressStream.h"
#include "Results.h"
#include "run/Plan.h"

#include <atomic>
#include <string>
#include <vector>

namespace quillmar {

// What every board a front end runs shares beyond its plan: how it is
// stopped, and who follows its events.
struct RunControl {
    // Raised from outside (Ctrl-C, a library's cancel) to end the run where it stands.
    const std::atomic<bool>* stopRequest = nullptr;
    // The signal behind a stop request, for an interrupted run's exit status.
    int (*stopSignal)() = nullptr;
    // Where the run's events go as JSON lines too, when not null.
    ProgressOutput* progress = nullptr;
};

// One board's run as the command line makes it: the run, then what it
// leaves to say (why the port would not open, where a verify failed, what
// an interruption left half done), the read-backs saved, and the result,
// into `board`, whose port, rate and memories say what was asked. The
// run's events go to the control's progress output too, when there is one.
void RunBoard(const Plan& plan, const std::string& port, BoardFeedback& feedback, BoardResult& board,
              const RunControl& control = {});

// What a board's result starts from: the plan's jobs, on this port.
BoardResult Asked(const PerMemory<MemoryJob>& jobs, long baud, bool verify, const std::string& port);
BoardResult Asked(const Plan& plan, const std::string& port);

}  // namespace quillmar
