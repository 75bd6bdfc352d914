// SPDX-License-Identifier: MIT
// Lines kept at a terminal's foot, redrawn in place by a drawing thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace quillmar {

// Lines kept at the foot of a terminal, as several boards and a station
// draw them: each frame goes back over the lines drawn last, puts the
// notes that came since above them, and draws the lines again.
inline std::string OverDrawn(std::size_t& drawn, std::vector<std::string>& notes, const std::string& lines,
                             std::size_t count)
{
    std::string frame;
    if (drawn > 0) frame = "\r\033[" + std::to_string(drawn) + "A";
    for (const std::string& note : notes) frame += note + "\033[K\n";
    notes.clear();
    frame += lines;
    drawn = count;
    return frame;
}

// Draws frame() every `every` until `closing` is up, and once more then.
// The frame is made under the lock and written without it, so that a
// terminal that holds the output up holds up only the drawing thread.
template <typename Frame>
void DrawUntilClosed(std::FILE* out, std::mutex& mutex, std::condition_variable& wake, const bool& closing,
                     std::chrono::milliseconds every, Frame frame)
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        const bool last = closing;
        const std::string drawn = frame();
        lock.unlock();
        if (!drawn.empty()) {
            std::fputs(drawn.c_str(), out);
            std::fflush(out);
        }
        lock.lock();
        if (last) return;
        wake.wait_for(lock, every, [&] { return closing; });
    }
}

}  // namespace quillmar
