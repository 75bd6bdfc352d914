// SPDX-License-Identifier: MIT
// One board's run as the command line makes it, and the result it starts from.
#pragma once

#include "BoardFeedback.h"
#include "ProgressStream.h"
#include "Results.h"
#include "run/Plan.h"

#include <string>
#include <vector>

namespace quillmar {

// One board's run as the command line makes it: the run, then what it
// leaves to say (why the port would not open, where a verify failed, what
// an interruption left half done), the read-backs saved, and the result,
// into `board`, whose port, rate and memories say what was asked. The
// run's events go to `progress` too, when there is one. `stopSignal`
// tells the signal behind a stop request, for an interrupted run's exit
// status.
void RunBoard(const RunInputs& inputs, BoardFeedback& feedback, BoardResult& board, ProgressOutput* progress = nullptr,
              int (*stopSignal)() = nullptr);

// What a board's result starts from: the plan's jobs, on this port.
BoardResult Asked(const MemoryJobs& jobs, long baud, bool verify, const std::string& port);

}  // namespace quillmar
