// SPDX-License-Identifier: MIT
// A board's run on a terminal or into a log: a live line per phase, or the status texts.
#include "TerminalFeedback.h"

#include "run/Messages.h"
#include "run/ProgressText.h"

namespace quillmar {

namespace {

constexpr int BarWidth = 16;
// A long phase still shows its time and rate moving.
constexpr auto RedrawEvery = std::chrono::milliseconds(100);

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
    std::snprintf(text, sizeof text, "%-16s 100%%  %u B  %.2f s  %s", PhaseName(phase).c_str(), done, seconds,
                  Rate(done, seconds).c_str());
    std::string line = text;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

void TerminalFeedback::Line(const std::string& text)
{
    EndLine();
    std::fprintf(out_, "%s%s\n", prefix_.c_str(), text.c_str());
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
    loggedTenth_.reset();
    // A write's 0% comes with its start; a verify's first text with its first byte.
    if (action != Action::Verify) loggedTenth_ = 0;
    texts_.PhaseStarted(memory, action, total);
}

void TerminalFeedback::Progress(std::uint32_t done, std::uint32_t total)
{
    if (display_ == Display::Quiet) return;
    const std::uint32_t percent = Percent(done, total);
    if (display_ == Display::Log) {
        // A log keeps a line per tenth of each phase, so that it stays readable.
        if (loggedTenth_ && *loggedTenth_ == percent / 10) return;
        loggedTenth_ = percent / 10;
        texts_.Progress(done, total);
        return;
    }
    if (phaseEnded_ || !phase_) return;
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

}  // namespace quillmar
