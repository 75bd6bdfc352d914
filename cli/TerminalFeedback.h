// SPDX-License-Identifier: MIT
// A board's run on a terminal or into a log, and the live and finished lines of a phase.
#pragma once

#include "board/BoardFeedback.h"
#include "run/StatusTexts.h"
#include "terminal/Display.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace quillmar {

// A run's events on a terminal or into a log: in a log the status texts,
// a line per tenth of each phase; on a terminal a live line per phase and
// the texts that are no progress. Events go one way: to the live line, or
// to the one adapter that spells the texts, and from there to the screen.
class TerminalFeedback final : public BoardFeedback {
public:
    // `escapes`: the terminal takes escape sequences; without them a line
    // is redrawn with a carriage return and blanks. `prefix` starts every
    // line but the live one, so that the lines of several boards in one
    // log tell whose they are ("/dev/ttyUSB0: ").
    // `now`: the clock a phase's time and the redraws go by.
    TerminalFeedback(std::FILE* out, Display display, bool escapes = false, std::string prefix = {},
                     std::chrono::steady_clock::time_point (*now)() = std::chrono::steady_clock::now)
            : out_(out),
              display_(display),
              escapes_(escapes),
              prefix_(std::move(prefix)),
              now_(now),
              lines_(*this),
              texts_(lines_, display == Display::Log)
    {}
    ~TerminalFeedback() override { EndLine(); }

    void PhaseStarted(Memory memory, Action action, std::uint32_t total) override;
    void Progress(std::uint32_t done, std::uint32_t total) override;
    void PhaseEnded(PhaseOutcome outcome) override;
    void Mismatch(const VerifyMismatch& mismatch) override;
    void RunEnded() override;
    void Note(const std::string& text) override;
    void EndLine() override;

private:
    using Clock = std::chrono::steady_clock;

    // The status texts, each a line of its own; errors are notes already.
    class Lines final : public TextSink {
    public:
        explicit Lines(TerminalFeedback& screen) : screen_(screen) {}
        void SetStatusText(const std::string& text) override { screen_.Line(text); }
        void ShowError(const std::string&) override {}

    private:
        TerminalFeedback& screen_;
    };

    void Line(const std::string& text);
    void StartPhase(Phase phase);
    void Draw(const std::string& line);

    std::FILE* out_;
    Display display_;
    bool escapes_;
    std::string prefix_;
    Clock::time_point (*now_)();
    Lines lines_;
    StatusTexts texts_;
    bool lineOpen_ = false;
    // The tenth of its phase the log showed last: the next line is for the next tenth.
    std::optional<std::uint32_t> loggedTenth_;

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
