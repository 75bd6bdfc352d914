// SPDX-License-Identifier: MIT
#include "TerminalFeedback.h"

#include "Redraw.h"
#include "run/Messages.h"
#include "run/ProgressText.h"

namespace quillmar {

namespace {

constexpr int BarWidth = 16;
// A long phase still shows its time and rate moving.
constexpr auto RedrawEvery = std::chrono::milliseconds(100);

// The phase's words without their trailing dots: "Flash writing".
std::string Words(Phase phase)
{
    std::string words = PhaseWords(phase);
    while (!words.empty() && (words.back() == ' ' || words.back() == '.')) words.pop_back();
    return words;
}

std::string Rate(std::uint32_t bytes, double seconds)
{
    char text[32];
    if (seconds <= 0) return "";
    const double rate = bytes / seconds;
    if (rate < 1000) {
        std::snprintf(text, sizeof text, "%.0f B/s", rate);
    } else if (rate < 1e6) {
        std::snprintf(text, sizeof text, "%.1f kB/s", rate / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB/s", rate / 1e6);
    }
    return text;
}

}  // namespace

std::string LiveLine(Phase phase, std::uint32_t done, std::uint32_t total, double seconds)
{
    const std::uint32_t percent = Percent(done, total);
    const int filled = static_cast<int>(total == 0 ? 0 : static_cast<std::uint64_t>(done) * BarWidth / total);
    char text[160];
    std::snprintf(text, sizeof text, "%-19s[%s%s] %3u%%", PhaseWords(phase),
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(BarWidth - filled), '-').c_str(), percent);
    std::string line = text;
    // Before its first byte a phase has no numbers yet.
    if (total == 0) return line;
    // A rate over the first few bytes says nothing yet.
    const std::string rate = seconds >= 0.05 ? Rate(done, seconds) : "";
    std::snprintf(text, sizeof text, "  %u/%u B  %.2f s  %s", done, total, seconds, rate.c_str());
    line += text;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string FinishedLine(Phase phase, std::uint32_t done, double seconds)
{
    char text[128];
    std::snprintf(text, sizeof text, "%-16s 100%%  %u B  %.2f s  %s", Words(phase).c_str(), done, seconds,
                  Rate(done, seconds).c_str());
    std::string line = text;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

bool TerminalFeedback::WorthALogLine() const
{
    if (!percentShown_) return true;
    if (!lastLogged_ || !phase_ || lastLogged_->first != *phase_) return true;
    return *percentShown_ / 10 != lastLogged_->second / 10;
}

void TerminalFeedback::SetStatusText(const std::string& text)
{
    if (display_ == Display::Log) {
        if (!WorthALogLine()) return;
        std::fprintf(out_, "%s%s\n", prefix_.c_str(), text.c_str());
        lastLogged_.reset();
        if (percentShown_ && phase_) lastLogged_.emplace(*phase_, *percentShown_);
    } else {
        // Live, progress is the live line's; the other texts are lines of their own.
        if (percentShown_) return;
        EndLine();
        std::fprintf(out_, "%s%s\n", prefix_.c_str(), text.c_str());
    }
    std::fflush(out_);
}

void TerminalFeedback::PhaseStarted(Memory memory, Action action, std::uint32_t total)
{
    if (display_ == Display::Quiet) return;
    const Phase phase = PhaseOf(memory, action);
    if (display_ == Display::Live) {
        // The phase's time starts before its first byte (a flash write's erase).
        StartPhase(phase);
        Draw(LiveLine(phase, 0, 0, 0));
    }
    phase_ = phase;
    percentShown_ = 0;
    texts_.PhaseStarted(memory, action, total);
    percentShown_.reset();
}

void TerminalFeedback::Progress(std::uint32_t done, std::uint32_t total)
{
    if (display_ == Display::Quiet) return;
    const std::uint32_t percent = Percent(done, total);
    percentShown_ = percent;
    texts_.Progress(done, total);
    percentShown_.reset();
    if (display_ == Display::Log || phaseEnded_ || !phase_) return;
    const Clock::time_point now = now_();
    const double seconds = std::chrono::duration<double>(now - phaseStart_).count();
    if (done >= total) {
        Draw(FinishedLine(*phase_, done, seconds));
        EndLine();
        phaseEnded_ = true;
        return;
    }
    if (percent == lastPercent_ && now - lastDraw_ < RedrawEvery) return;
    lastPercent_ = percent;
    lastDraw_ = now;
    Draw(LiveLine(*phase_, done, total, seconds));
}

void TerminalFeedback::PhaseEnded(PhaseOutcome outcome)
{
    if (display_ == Display::Quiet) return;
    texts_.PhaseEnded(outcome);
}

void TerminalFeedback::Mismatch(const VerifyMismatch& mismatch)
{
    if (display_ == Display::Quiet) return;
    // The bar stops where the comparison did; the drain is not shown.
    phaseEnded_ = true;
    texts_.Mismatch(mismatch);
}

void TerminalFeedback::RunEnded()
{
    if (display_ == Display::Quiet) return;
    texts_.RunEnded();
}

void TerminalFeedback::StartPhase(Phase phase)
{
    EndLine();
    phase_ = phase;
    phaseEnded_ = false;
    phaseStart_ = lastDraw_ = now_();
    lastPercent_ = 0;
}

void TerminalFeedback::Draw(const std::string& line)
{
    std::string text = "\r" + line;
    if (escapes_) {
        text += "\033[K";
    } else if (line.size() < drawnWidth_) {
        text.append(drawnWidth_ - line.size(), ' ');
    }
    drawnWidth_ = line.size();
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
    lineOpen_ = true;
}

void TerminalFeedback::Note(const std::string& text)
{
    EndLine();
    std::fprintf(out_, "quillmar-cli: %s%s\n", prefix_.c_str(), text.c_str());
    std::fflush(out_);
}

void TerminalFeedback::EndLine()
{
    if (!lineOpen_) return;
    std::fputc('\n', out_);
    std::fflush(out_);
    lineOpen_ = false;
    drawnWidth_ = 0;
}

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
        std::lock_guard<std::mutex> lock(lines_.mutex_);
        lines_.notes_.push_back("quillmar-cli: " + lines_.names_[index_] + ": " + text);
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
    : out_(out), names_(std::move(names)), columns_(std::max(columns, 20)), states_(names_.size())
{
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
    const std::size_t room = static_cast<std::size_t>(columns_) - 1;
    nameWidth_ = std::min(nameWidth_, std::max(LeastNameRoom, room > StatusRoom + 2 ? room - StatusRoom - 2 : 0));
    for (std::size_t k = 0; k < names_.size(); ++k) lines_.push_back(std::make_unique<Line>(*this, k));
    drawer_ = std::thread([this] { DrawLoop(); });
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        closing_ = true;
    }
    wake_.notify_all();
    drawer_.join();
}

void BoardLines::DrawLoop()
{
    DrawUntilClosed(out_, mutex_, wake_, closing_, RedrawEvery,
                    [this] { return Frame(std::chrono::steady_clock::now()); });
}

std::string BoardLines::Frame(std::chrono::steady_clock::time_point now)
{
    std::string lines;
    const std::size_t room = static_cast<std::size_t>(columns_) - 1;
    for (std::size_t k = 0; k < states_.size(); ++k) {
        std::string line = Fitted(names_[k], nameWidth_, sharedStart_[k]) + "  " + Status(states_[k], now);
        if (line.size() > room) line.resize(room);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines += line + "\033[K\n";
    }
    if (notes_.empty() && lines == lastLines_) return {};
    lastLines_ = lines;
    return OverDrawn(drawn_, notes_, lines, states_.size());
}

}  // namespace quillmar
