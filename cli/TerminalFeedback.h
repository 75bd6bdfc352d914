// SPDX-License-Identifier: MIT
#pragma once

#include "run/Feedback.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {

// How status texts reach stderr.
enum class Display {
    Quiet,  // errors only
    Log,    // one line per phase step of ten percent, so a log stays readable
    Live,   // a terminal: one line per phase, redrawn in place with a bar, bytes, time and rate
};

// Status texts and errors on a terminal or into a log.
class TerminalFeedback final : public Feedback {
public:
    // `escapes`: the terminal takes escape sequences; without them a line
    // is redrawn with a carriage return and blanks.
    TerminalFeedback(std::FILE* out, Display display, bool escapes = false)
        : out_(out), display_(display), escapes_(escapes)
    {
    }
    ~TerminalFeedback() override { EndLine(); }

    void SetStatusText(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void Progress(Phase phase, std::uint32_t done, std::uint32_t total) override;
    // Any further message of the front end, on its own line.
    void Note(const std::string& text);
    void EndLine();

    // Every error the run showed, in order.
    const std::vector<std::string>& Errors() const { return errors_; }

private:
    using Clock = std::chrono::steady_clock;

    bool WorthALogLine(const std::string& text) const;
    void StartPhase(Phase phase);
    void Draw(const std::string& line);

    std::FILE* out_;
    Display display_;
    bool escapes_;
    bool lineOpen_ = false;
    std::string lastLogged_;
    std::vector<std::string> errors_;

    // The live line.
    std::optional<Phase> phase_;
    bool phaseEnded_ = false;
    Clock::time_point phaseStart_{};
    Clock::time_point lastDraw_{};
    std::uint32_t lastPercent_ = 0;
    std::size_t drawnWidth_ = 0;
};

// The live line of a phase under way, and the line a finished phase leaves:
// "Flash writing    100%  2000 B  0.52 s  3.8 kB/s".
std::string LiveLine(Phase phase, std::uint32_t done, std::uint32_t total, double seconds);
std::string FinishedLine(Phase phase, std::uint32_t done, double seconds);

}  // namespace quillmar
