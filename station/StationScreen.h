// SPDX-License-Identifier: MIT
// What a station shows: a grid of slots on a terminal, one line per event anywhere else.
#pragma once

#include "RecordedBoard.h"
#include "board/BoardFeedback.h"
#include "terminal/Display.h"
#include "terminal/Grid.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {

// What a station shows: on a terminal that takes escape sequences, a grid
// with a row per slot (its port, its state, the last serial number) under
// the counts of boards passed and failed, redrawn in place ten times a
// second by a thread of its own; anywhere else one line per event, each
// starting with its port. Any thread may call any of it.
class StationScreen {
public:
    // `columns` and `rows`: the terminal's size, which the grid keeps within.
    StationScreen(std::FILE* out, Display display, bool grid, int columns, int rows);
    ~StationScreen();
    StationScreen(const StationScreen&) = delete;
    StationScreen& operator=(const StationScreen&) = delete;

    // A row for a port not seen before; its index.
    std::size_t AddSlot(const std::string& port);
    void PluggedIn(std::size_t slot);
    void Unplugged(std::size_t slot);
    // The run's Feedback, for the length of one board's run.
    BoardFeedback& BoardFeedbackOf(std::size_t slot);
    void Started(std::size_t slot);
    void Ended(std::size_t slot, const RecordedBoard& recorded);
    // Whether the records have boards still to write (a server away).
    void RecordsWaiting(bool waiting);
    // A line above the grid, or in the log, for the station itself.
    void Say(const std::string& text);
    // Draws the last of it and leaves it on the screen.
    void Close();

private:
    class SlotFeedback;
    struct Row {
        std::string port;
        std::string state = "waiting";
        std::optional<Phase> phase;
        std::uint32_t percent = 0;
        std::string lastSerial;
    };

    void Log(std::size_t slot, const std::string& text);
    std::vector<std::string> Lines();

    std::FILE* out_;
    Display display_;
    bool grid_;
    int columns_;
    std::size_t shownRows_;  // at most, of the slots
    std::mutex mutex_;
    std::vector<Row> rows_;
    std::vector<std::unique_ptr<SlotFeedback>> feedback_;
    unsigned passed_ = 0, failed_ = 0;
    bool recordsWaiting_ = false;
    // Last, so that it draws only once the rows are there, and stops first.
    std::optional<Grid> gridLines_;
};

}  // namespace quillmar
