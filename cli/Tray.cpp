// SPDX-License-Identifier: MIT
// Several boards at once, a thread each, their lines redrawn in place on one terminal.
#include "Tray.h"

#include "TerminalFeedback.h"
#include "board/ExitStatus.h"
#include "run/Messages.h"
#include "terminal/Console.h"

namespace quillmar {

namespace {

// How a board's line ends.
std::string Ending(const BoardResult& board)
{
    if (board.exitStatus == ExitSuccess) {
        char text[48];
        std::snprintf(text, sizeof text, "done in %.2f s", board.seconds);
        return text;
    }
    return board.error.empty() ? text::Failed : board.error;
}

}  // namespace

struct BoardLines::State {
    std::optional<Phase> phase;
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    std::chrono::steady_clock::time_point phaseStart{};
    std::optional<double> finishedAfter;  // the phase's time, once it is complete
    // A status text that is no progress (a failed verify's), and at the end how the
    // run ended: shown instead of the phase.
    std::string text;
};

class BoardLines::Line final : public BoardFeedback {
public:
    Line(BoardLines& lines, std::size_t index) : lines_(lines), index_(index) {}

    // Its numbers come with its first byte.
    void PhaseStarted(Memory memory, Action action, std::uint32_t) override
    {
        std::lock_guard<std::mutex> lock(lines_.mutex_);
        State& s = lines_.states_[index_];
        s = State{};
        s.phase = PhaseOf(memory, action);
        s.phaseStart = std::chrono::steady_clock::now();
    }

    void Progress(std::uint32_t done, std::uint32_t total) override
    {
        std::lock_guard<std::mutex> lock(lines_.mutex_);
        State& s = lines_.states_[index_];
        s.done = done;
        s.total = total;
        if (done >= total && !s.finishedAfter)
            s.finishedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.phaseStart).count();
    }

    // A finished phase shows its time from its last byte; one that stopped, where it stopped.
    void PhaseEnded(PhaseOutcome) override {}

    void Mismatch(const VerifyMismatch&) override
    {
        failed_ = true;
        std::lock_guard<std::mutex> lock(lines_.mutex_);
        lines_.states_[index_].text = text::Failed;
    }

    void RunEnded() override
    {
        if (!failed_) return;
        std::lock_guard<std::mutex> lock(lines_.mutex_);
        lines_.states_[index_].text = text::Failed;
    }

    void Note(const std::string& text) override
    {
        lines_.grid_->Note("quillmar-cli: " + lines_.names_[index_] + ": " + text);
    }

private:
    BoardLines& lines_;
    std::size_t index_;
    bool failed_ = false;
};

namespace {

// A name cut to `width`: from its front, where by-id names all look alike,
// but no further than the start it shares with another board's name, so
// that what tells it apart (an adapter's serial number) stays.
std::string Fitted(const std::string& name, std::size_t width, std::size_t shared)
{
    if (name.size() <= width) return name + std::string(width - name.size(), ' ');
    std::string shown = "..." + name.substr(std::min(shared, name.size() - (width - 3)));
    shown.resize(width);
    return shown;
}

// Room a line keeps for its phase, bar and percentage.
constexpr std::size_t StatusRoom = 44;
constexpr std::size_t LeastNameRoom = 12;

}  // namespace

std::string BoardLines::Status(const State& s, std::chrono::steady_clock::time_point now)
{
    if (!s.text.empty()) return s.text;
    if (!s.phase) return "starting";
    if (s.finishedAfter) return FinishedLine(*s.phase, s.done, *s.finishedAfter);
    return LiveLine(*s.phase, s.done, s.total, std::chrono::duration<double>(now - s.phaseStart).count());
}

BoardLines::BoardLines(std::FILE* out, std::vector<std::string> names, int columns)
        : names_(std::move(names)), states_(names_.size())
{
    columns = std::max(columns, 20);
    for (const std::string& name : names_) nameWidth_ = std::max(nameWidth_, name.size());
    for (std::size_t k = 0; k < names_.size(); ++k) {
        std::size_t shared = names_.size() == 1 ? names_[k].size() : 0;
        for (std::size_t j = 0; j < names_.size(); ++j) {
            if (j == k) continue;
            std::size_t same = 0;
            while (same < std::min(names_[k].size(), names_[j].size()) && names_[k][same] == names_[j][same]) ++same;
            shared = std::max(shared, same);
        }
        sharedStart_.push_back(shared);
    }
    const std::size_t room = static_cast<std::size_t>(columns) - 1;
    nameWidth_ = std::min(nameWidth_, std::max(LeastNameRoom, room > StatusRoom + 2 ? room - StatusRoom - 2 : 0));
    for (std::size_t k = 0; k < names_.size(); ++k) lines_.push_back(std::make_unique<Line>(*this, k));
    grid_.emplace(out, columns, [this] { return Lines(); });
}

BoardLines::~BoardLines()
{
    Close();
}

BoardFeedback& BoardLines::Board(std::size_t k)
{
    return *lines_[k];
}

void BoardLines::Finish(std::size_t k, const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    states_[k].text = text;
}

void BoardLines::Close()
{
    grid_->Close();
}

std::vector<std::string> BoardLines::Lines()
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < states_.size(); ++k)
        lines.push_back(Fitted(names_[k], nameWidth_, sharedStart_[k]) + "  " + Status(states_[k], now));
    return lines;
}

// A thread per board: at a tray's size (tens of boards) threads cost
// nothing worth saving, and each run keeps the blocking, single-board run
// driver and link exactly as one board uses them.
std::vector<BoardResult> RunBoards(const Plan& plan, const std::vector<std::string>& ports, Display display,
                                   bool escapes, const RunControl& control)
{
    std::vector<BoardResult> boards;
    for (const std::string& port : ports) boards.push_back(Asked(plan, port));

    const console::Size size = console::TerminalSize(stderr);
    std::optional<BoardLines> live;
    std::vector<std::unique_ptr<TerminalFeedback>> logs;
    if (display == Display::Live && escapes && BoardLines::Fit(ports.size(), size.rows)) {
        live.emplace(stderr, ports, size.columns);
    } else {
        for (const std::string& port : ports)
            logs.push_back(std::make_unique<TerminalFeedback>(stderr, display == Display::Live ? Display::Log : display,
                                                              false, port + ": "));
    }

    std::vector<std::thread> runs;
    for (std::size_t k = 0; k < ports.size(); ++k) {
        runs.emplace_back([&, k] {
            RunBoard(plan, ports[k], live ? live->Board(k) : *logs[k], boards[k], control);
            if (live) live->Finish(k, Ending(boards[k]));
        });
    }
    for (std::thread& run : runs) run.join();
    if (live) live->Close();
    return boards;
}

}  // namespace quillmar
