// SPDX-License-Identifier: MIT
// Lines kept at the foot of a terminal, redrawn in place by a thread of their own, with notes above.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmar {

// What a tray of boards and a station show on a terminal that takes escape
// sequences: their lines at its foot, drawn again ten times a second over
// the last ones, and the notes that come meanwhile scrolling up above them.
// A thread of its own draws, so that no run ever waits for the terminal.
class Grid {
public:
    // `lines` gives the lines to show now; the drawing thread asks for them
    // without holding the grid's lock, so its owner may take its own lock in
    // it and call Note under that lock. Each line is cut to `columns`, as a
    // line that wrapped would throw the redraw off.
    Grid(std::FILE* out, int columns, std::function<std::vector<std::string>()> lines);
    ~Grid();
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;

    // A line above the grid; any thread.
    void Note(std::string text);
    // Draws the last frame and leaves the lines on the screen.
    void Close();

private:
    void DrawLoop();
    std::string Frame();

    std::FILE* out_;
    std::size_t room_;  // characters a line may take
    std::function<std::vector<std::string>()> lines_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> notes_;  // waiting to be drawn above the lines
    bool closing_ = false;
    // The drawing thread's own.
    std::size_t drawn_ = 0;  // lines of the last frame, to go back over
    std::string lastLines_;
    std::thread drawer_;
};

}  // namespace quillmar
