// SPDX-License-Identifier: MIT
// The grid's drawing thread: each frame goes back over the last, puts the notes above, draws the lines.
#include "Grid.h"

#include <algorithm>
#include <chrono>

namespace quillmar {

namespace {

constexpr auto RedrawEvery = std::chrono::milliseconds(100);

}  // namespace

Grid::Grid(std::FILE* out, int columns, std::function<std::vector<std::string>()> lines)
        : out_(out), room_(static_cast<std::size_t>(std::max(columns, 20)) - 1), lines_(std::move(lines))
{
    drawer_ = std::thread([this] { DrawLoop(); });
}

Grid::~Grid()
{
    Close();
}

void Grid::Note(std::string text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back(std::move(text));
}

void Grid::Close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        closing_ = true;
    }
    wake_.notify_all();
    drawer_.join();
}

std::string Grid::Frame()
{
    std::vector<std::string> notes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notes.swap(notes_);
    }
    const std::vector<std::string> rows = lines_();
    std::string lines;
    for (std::string row : rows) {
        if (row.size() > room_) row.resize(room_);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        lines += row + "\033[K\n";
    }
    if (notes.empty() && lines == lastLines_) return {};
    lastLines_ = lines;
    std::string frame;
    if (drawn_ > 0) frame = "\r\033[" + std::to_string(drawn_) + "A";
    for (const std::string& note : notes) frame += note + "\033[K\n";
    frame += lines;
    drawn_ = rows.size();
    return frame;
}

// The frame is made and written without the lock, so that a terminal that
// holds the output up holds up only this thread.
void Grid::DrawLoop()
{
    for (;;) {
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last = closing_;
        }
        const std::string frame = Frame();
        if (!frame.empty()) {
            std::fputs(frame.c_str(), out_);
            std::fflush(out_);
        }
        if (last) return;
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, RedrawEvery, [this] { return closing_; });
    }
}

}  // namespace quillmar
