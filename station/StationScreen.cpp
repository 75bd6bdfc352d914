// SPDX-License-Identifier: MIT
// The station's screen: a grid redrawn in place on a terminal, else a line per event.
#include "StationScreen.h"

#include "board/ExitStatus.h"
#include "run/ProgressText.h"

#include <algorithm>

namespace quillmar {

namespace {

// Characters in the grid's state column; shorter text is padded to it and longer text cut.
constexpr std::size_t StateRoom = 40;

std::string Padded(std::string text, std::size_t width)
{
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

// Carries one board's events into its row. The calls come from the board's thread while others
// draw or write, so each change to a row is made under the screen's mutex. Lines are logged after
// that lock is released, because `Log` takes the same mutex, which cannot be locked twice by one
// thread.
class StationScreen::SlotFeedback final : public BoardFeedback {
public:
    SlotFeedback(StationScreen& screen, std::size_t slot) : screen_(screen), slot_(slot) {}

    void PhaseStarted(Memory memory, Action action, std::uint32_t /*total*/) override
    {
        const Phase phase = PhaseOf(memory, action);
        {
            std::lock_guard<std::mutex> lock(screen_.mutex_);
            Row& row = screen_.rows_[slot_];
            row.phase = phase;
            row.percent = 0;
            // An empty state lets the grid show the phase and its percentage; any text here would
            // hide them.
            row.state.clear();
        }
        if (!screen_.grid_ && screen_.display_ != Display::Quiet) screen_.Log(slot_, PhaseName(phase));
    }

    void Progress(std::uint32_t done, std::uint32_t total) override
    {
        std::lock_guard<std::mutex> lock(screen_.mutex_);
        screen_.rows_[slot_].percent = Percent(done, total);
    }

    void Mismatch(const VerifyMismatch& /*mismatch*/) override
    {
        std::lock_guard<std::mutex> lock(screen_.mutex_);
        // Takes the place of the percentage until the next phase starts or the board ends.
        screen_.rows_[slot_].state = "verify failed";
    }

    // The row's state says how the board ended, once its record is committed (Ended).
    void PhaseEnded(PhaseOutcome) override {}
    void RunEnded() override {}

    void Note(const std::string& text) override { screen_.Log(slot_, text); }

    void Numbered(std::int64_t number) override
    {
        {
            std::lock_guard<std::mutex> lock(screen_.mutex_);
            // Stays in the row after the board has ended or is unplugged, until the next number
            // replaces it.
            screen_.rows_[slot_].lastSerial = std::to_string(number);
        }
        // Written even on a quiet display, unlike the phases.
        if (!screen_.grid_) screen_.Log(slot_, "serial number " + std::to_string(number));
    }

    // The second try of three shows as "try 2 of 3", until a phase starts and clears it.
    void Retrying(int attempt, int attempts) override
    {
        const std::string text = "try " + std::to_string(attempt) + " of " + std::to_string(attempts);
        {
            std::lock_guard<std::mutex> lock(screen_.mutex_);
            screen_.rows_[slot_].state = text;
        }
        if (!screen_.grid_) screen_.Log(slot_, "no answer to the greeting; reset, " + text);
    }

private:
    StationScreen& screen_;
    std::size_t slot_;
};

// The grid needs both a terminal that can redraw and the live display; otherwise events become
// lines. Three rows are held back from the boards, two of them for the heading and the totals: a
// terminal of 24 rows shows up to 21 slots, and one that reports none still shows 1.
StationScreen::StationScreen(std::FILE* out, Display display, bool grid, int columns, int rows)
        : out_(out),
          display_(display),
          grid_(grid && display == Display::Live),
          columns_(std::max(columns, 40)),
          shownRows_(static_cast<std::size_t>(std::max(rows - 3, 1)))
{
    if (grid_) gridLines_.emplace(out_, columns_, [this] { return Lines(); });
}

StationScreen::~StationScreen()
{
    Close();
}

// `rows_` and `feedback_` grow together, so the index returned fits both. The feedback keeps that
// index and looks its row up each time.
std::size_t StationScreen::AddSlot(const std::string& port)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.emplace_back();
    rows_.back().port = port;
    feedback_.push_back(std::make_unique<SlotFeedback>(*this, rows_.size() - 1));
    return rows_.size() - 1;
}

void StationScreen::PluggedIn(std::size_t slot)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rows_[slot].state = "plugged in";
    }
    if (!grid_ && display_ != Display::Quiet) Log(slot, "plugged in");
}

void StationScreen::Unplugged(std::size_t slot)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // `Lines` compares with this exact text to find the rows it may leave out; change both
        // together.
        rows_[slot].state = "waiting";
        rows_[slot].phase.reset();
    }
    if (!grid_ && display_ != Display::Quiet) Log(slot, "unplugged");
}

BoardFeedback& StationScreen::BoardFeedbackOf(std::size_t slot)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The reference stays good after the lock is released and as more slots are added, since each
    // feedback object is held by its own pointer.
    return *feedback_[slot];
}

void StationScreen::Started(std::size_t slot)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Row& row = rows_[slot];
    row.state = "starting";
    // Without this, the last board's phase would still be in the row.
    row.phase.reset();
}

void StationScreen::Ended(std::size_t slot, const RecordedBoard& recorded)
{
    const bool passed = recorded.result.exitStatus == ExitSuccess;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " in %.3f s", recorded.result.seconds);
    const std::string number = recorded.record.serialNumber ? " " + std::to_string(*recorded.record.serialNumber) : "";
    // The record's error comes first because it names the kind. It is empty for a board that
    // passed but could not be recorded, and then the result's error says so.
    const std::string error = recorded.record.error.empty() ? recorded.result.error : recorded.record.error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Row& row = rows_[slot];
        row.phase.reset();
        row.state = passed ? "PASS" : "FAIL: " + error;
        (passed ? passed_ : failed_)++;
    }
    if (!grid_) Log(slot, passed ? "PASS" + number + seconds : "FAIL" + number + ": " + error);
}

void StationScreen::RecordsWaiting(bool waiting)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The station calls this about once a second, so only a change is passed on.
        if (waiting == recordsWaiting_) return;
        recordsWaiting_ = waiting;
    }
    if (!grid_) Say(waiting ? "records: waiting for the database" : "records: all written");
}

void StationScreen::Say(const std::string& text)
{
    // Held while writing, so that lines from the loop and from several boards do not mix.
    std::lock_guard<std::mutex> lock(mutex_);
    if (grid_) {
        gridLines_->Note("quillmar-cli: " + text);
    } else {
        std::fprintf(out_, "quillmar-cli: %s\n", text.c_str());
        std::fflush(out_);
    }
}

void StationScreen::Log(std::size_t slot, const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string line = "quillmar-cli: " + rows_[slot].port + ": " + text;
    if (grid_) {
        gridLines_->Note(line);
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
    }
}

void StationScreen::Close()
{
    // Reached twice when the station closes the screen before it is destroyed; without a grid
    // there is nothing to do.
    if (gridLines_) gridLines_->Close();
}

// Builds the whole grid anew: heading, one line for each slot shown, totals. The lock is held
// throughout, as `shown` points into `rows_`.
std::vector<std::string> StationScreen::Lines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t room = static_cast<std::size_t>(columns_) - 1;
    std::size_t portWidth = 4;
    for (const Row& row : rows_) portWidth = std::max(portWidth, row.port.size());
    // The 10 are two gaps of 2 and 6 characters for the serial number. At 80 columns the room is
    // 79, so a port gets at most 79 - 40 - 10 = 29.
    portWidth = std::min(portWidth, room > StateRoom + 10 ? room - StateRoom - 10 : 12);

    auto port = [&](const std::string& name) {
        // From the front: ports in one directory differ at their ends.
        return name.size() <= portWidth ? Padded(name, portWidth) : "..." + name.substr(name.size() - (portWidth - 3));
    };
    // A grid taller than the terminal could not be redrawn: slots without
    // a board give way first.
    std::vector<const Row*> shown;
    for (const Row& row : rows_)
        if (rows_.size() <= shownRows_ || row.state != "waiting") shown.push_back(&row);
    // Counts both the waiting slots left out and those cut below. With 10 slots, room for 5 and 7
    // of them in use, 5 are shown and 5 hidden.
    const std::size_t hidden = rows_.size() - std::min(shown.size(), shownRows_);
    if (shown.size() > shownRows_) shown.resize(shownRows_);

    std::vector<std::string> lines = {Padded("PORT", portWidth) + "  " + Padded("STATE", StateRoom) + "  SERIAL"};
    for (const Row* shownRow : shown) {
        const Row& row = *shownRow;
        std::string state = row.state;
        // Text set by an event wins over the phase, which shows only while the state is empty.
        if (state.empty() && row.phase) state = PhaseName(*row.phase) + " " + std::to_string(row.percent) + "%";
        if (state.size() > StateRoom) state.resize(StateRoom);
        lines.push_back(port(row.port) + "  " + Padded(state, StateRoom) + "  " + row.lastSerial);
    }
    lines.push_back(std::to_string(passed_ + failed_) + (passed_ + failed_ == 1 ? " unit: " : " units: ")
                    + std::to_string(passed_) + " passed, " + std::to_string(failed_) + " failed"
                    + (recordsWaiting_ ? "; records: waiting for the database" : std::string())
                    + (hidden > 0
                           ? "; " + std::to_string(hidden) + (hidden == 1 ? " more slot" : " more slots") + " not shown"
                           : std::string()));
    return lines;
}

}  // namespace quillmar
