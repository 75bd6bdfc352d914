// SPDX-License-Identifier: MIT
// Several boards' runs at once: their lines on one terminal, and the run on every port.
#pragma once

#include "board/Board.h"
#include "board/BoardFeedback.h"
#include "board/ProgressStream.h"
#include "board/Results.h"
#include "run/Plan.h"
#include "terminal/Display.h"
#include "terminal/Grid.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmar {

// Several boards' runs on one terminal: a line per board in a grid, each
// redrawn in place with its phase, bar and percentage, below the notes the
// runs leave (which scroll up above it).
class BoardLines {
public:
    // `columns`: the terminal's width, which every line keeps within.
    BoardLines(std::FILE* out, std::vector<std::string> names, int columns);
    ~BoardLines();
    BoardLines(const BoardLines&) = delete;
    BoardLines& operator=(const BoardLines&) = delete;

    // Board k's Feedback, for the length of its run; any thread.
    BoardFeedback& Board(std::size_t k);
    // Board k's run is over: its line says how it ended.
    void Finish(std::size_t k, const std::string& text);
    // Draws the last of it and leaves the lines on the screen.
    void Close();

    // Whether a line per board fits a terminal with this many rows: a line
    // that scrolled off could not be redrawn.
    static bool Fit(std::size_t boards, int rows) { return boards < static_cast<std::size_t>(std::max(rows, 0)); }

private:
    class Line;
    struct State;

    // What a board's line says after its name.
    static std::string Status(const State& state, std::chrono::steady_clock::time_point now);
    std::vector<std::string> Lines();

    std::vector<std::string> names_;
    std::size_t nameWidth_ = 0;
    std::vector<std::size_t> sharedStart_;  // how far each name starts as another does
    std::mutex mutex_;
    std::vector<State> states_;
    std::vector<std::unique_ptr<Line>> lines_;
    // Last, so that it draws only once the states are there, and stops first.
    std::optional<Grid> grid_;
};

// The same run on every port at once, each on a thread of its own with a
// link of its own, so that one board's failure, whatever it is, neither
// stops nor slows another. On a terminal that takes escape sequences and
// has a row for each, a line per board is redrawn in place; anywhere else
// every line of a board starts with its port. A result per port, in order.
std::vector<BoardResult> RunBoards(const Plan& plan, const std::vector<std::string>& ports, Display display,
                                   bool escapes, const RunControl& control);

}  // namespace quillmar
