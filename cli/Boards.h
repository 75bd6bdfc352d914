// SPDX-License-Identifier: MIT
#pragma once

#include "ProgressStream.h"
#include "Results.h"
#include "TerminalFeedback.h"
#include "run/RunInputs.h"

#include <string>
#include <vector>

namespace quillmar {

// One board's run as the command line makes it: the run, then what it
// leaves to say (why the port would not open, where a verify failed, what
// an interruption left half done), the read-backs saved, and the result,
// into `board`, whose port, rate and memories say what was asked. The
// run's events go to `progress` too, when there is one.
void RunBoard(const RunInputs& inputs, BoardFeedback& feedback, BoardResult& board,
              ProgressOutput* progress = nullptr);

// The same run on every port at once, each on a thread of its own with a
// link of its own, so that one board's failure, whatever it is, neither
// stops nor slows another. On a terminal that takes escape sequences and
// has a row for each, a line per board is redrawn in place; anywhere else
// every line of a board starts with its port. A result per port, in order.
std::vector<BoardResult> RunBoards(const RunInputs& inputs, const BoardResult& asked,
                                   const std::vector<std::string>& ports, Display display, bool escapes,
                                   ProgressOutput* progress = nullptr);

}  // namespace quillmar
