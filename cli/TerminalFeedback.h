// SPDX-License-Identifier: MIT
#pragma once

#include "run/StatusTexts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmar {

// How status texts reach stderr.
enum class Display {
    Quiet,  // errors only
    Log,    // one line per phase step of ten percent, so a log stays readable
    Live,   // a terminal: one line per phase, redrawn in place with a bar, bytes, time and rate
};

// One board's Feedback as the command line drives it: the run's events, and
// after the run the front end's own notes on it.
class BoardFeedback : public Feedback {
public:
    void Error(const RunError& error) override
    {
        errors_.push_back(error);
        Note(ErrorText(error));
    }
    // Any further message of the front end, on its own line.
    virtual void Note(const std::string& text) = 0;
    // Closes a line left open; the next text starts a new one.
    virtual void EndLine() {}
    // The serial number this unit was given, before its first byte.
    virtual void Numbered(std::int64_t number) { Note("serial number " + std::to_string(number)); }
    void Retrying(int attempt, int attempts) override
    {
        Note("no answer to the greeting; reset, try " + std::to_string(attempt) + " of " + std::to_string(attempts));
    }

    // Every error the run showed, in order.
    const std::vector<RunError>& Errors() const { return errors_; }

private:
    std::vector<RunError> errors_;
};

// A run's events on a terminal or into a log: in a log the status texts,
// on a terminal a live line per phase and the texts that are no progress.
class TerminalFeedback final : public BoardFeedback, private TextSink {
public:
    // `escapes`: the terminal takes escape sequences; without them a line
    // is redrawn with a carriage return and blanks. `prefix` starts every
    // line but the live one, so that the lines of several boards in one
    // log tell whose they are ("/dev/ttyUSB0: ").
    // `now`: the clock a phase's time and the redraws go by.
    TerminalFeedback(std::FILE* out, Display display, bool escapes = false, std::string prefix = {},
                     std::chrono::steady_clock::time_point (*now)() = std::chrono::steady_clock::now)
        : out_(out), display_(display), escapes_(escapes), prefix_(std::move(prefix)), now_(now), texts_(*this)
    {
    }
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

    // The texts the run's events spell, as StatusTexts passes them on.
    void SetStatusText(const std::string& text) override;
    void ShowError(const std::string&) override {}
    bool WorthALogLine() const;
    void StartPhase(Phase phase);
    void Draw(const std::string& line);

    std::FILE* out_;
    Display display_;
    bool escapes_;
    std::string prefix_;
    Clock::time_point (*now_)();
    StatusTexts texts_;
    bool lineOpen_ = false;
    // The progress a text being passed on shows, if it is progress.
    std::optional<std::uint32_t> percentShown_;
    // The last progress a log line showed; none when the last line was none.
    std::optional<std::pair<Phase, std::uint32_t>> lastLogged_;

    // The live line.
    std::optional<Phase> phase_;
    bool phaseEnded_ = false;
    Clock::time_point phaseStart_{};
    Clock::time_point lastDraw_{};
    std::uint32_t lastPercent_ = 0;
    std::size_t drawnWidth_ = 0;
};

// Several boards' runs on one terminal: a line per board, each redrawn in
// place with its phase, bar and percentage, below the notes the runs leave
// (which scroll up above it). A thread of its own draws, ten times a
// second, so that no run ever waits for the terminal or for another run.
class BoardLines {
public:
    // `columns`: the terminal's width; every line is cut to fit it, as a
    // line that wrapped would throw the redraw off.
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
    void DrawLoop();
    std::string Frame(std::chrono::steady_clock::time_point now);

    std::FILE* out_;
    std::vector<std::string> names_;
    std::size_t nameWidth_ = 0;
    std::vector<std::size_t> sharedStart_;  // how far each name starts as another does
    int columns_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<State> states_;
    std::vector<std::unique_ptr<Line>> lines_;
    std::vector<std::string> notes_;  // waiting to be drawn above the lines
    bool closing_ = false;
    std::size_t drawn_ = 0;  // lines of the last frame, to go back over
    std::string lastLines_;
    std::thread drawer_;
};

// The live line of a phase under way, and the line a finished phase leaves:
// "Flash writing    100%  2000 B  0.52 s  3.8 kB/s".
std::string LiveLine(Phase phase, std::uint32_t done, std::uint32_t total, double seconds);
std::string FinishedLine(Phase phase, std::uint32_t done, double seconds);

}  // namespace quillmar
