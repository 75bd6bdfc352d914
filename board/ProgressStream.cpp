// SPDX-License-Identifier: MIT
// A run's events as JSON lines on a progress output, each naming its port.
#include "ProgressStream.h"

#include "run/Memories.h"
#include "run/ProgressText.h"
#include "run/StatusTexts.h"

#include <nlohmann/json.hpp>

namespace quillmar {

namespace {

using Json = nlohmann::ordered_json;

// These words are part of the stream's format, which its readers match on, so changing one changes
// the format. With no default label, compilers that warn about unhandled enum values can point at
// a new one; the empty string is for a value outside the list.
const char* Name(Action action)
{
    switch (action) {
    case Action::Write: return "write";
    case Action::Verify: return "verify";
    case Action::Read: return "read";
    }
    return "";
}

const char* Name(PhaseOutcome outcome)
{
    switch (outcome) {
    case PhaseOutcome::Complete: return "complete";
    case PhaseOutcome::Mismatch: return "mismatch";
    case PhaseOutcome::Stopped: return "stopped";
    }
    return "";
}

// Names the sort of error for programs to test, while the readable sentence goes into the event's
// message field.
const char* Name(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::SpecifyFiles: return "specify_files";
    case ErrorKind::FileError: return "file_error";
    case ErrorKind::TooLarge: return "too_large";
    case ErrorKind::PortError: return "port_error";
    case ErrorKind::NotResponding: return "not_responding";
    }
    return "";
}

// None has a word as well, because an error event carries this field even when the port opened.
const char* Name(OpenFailure failure)
{
    switch (failure) {
    case OpenFailure::None: return "none";
    case OpenFailure::NotFound: return "not_found";
    case OpenFailure::PermissionDenied: return "permission_denied";
    case OpenFailure::Busy: return "busy";
    case OpenFailure::NotATerminal: return "not_a_terminal";
    case OpenFailure::Console: return "console";
    case OpenFailure::RateRefused: return "rate_refused";
    case OpenFailure::SettingsRefused: return "settings_refused";
    case OpenFailure::Other: return "other";
    }
    return "";
}

// Each inner pair becomes a key and its value. The ordered type keeps port and event at the front,
// with the fields a caller adds after them.
Json Event(const std::string& port, const char* event)
{
    return Json{{"port", port}, {"event", event}};
}

}  // namespace

// One output can serve several boards' streams at once. The lock is held over the text, its
// newline and the flush, so that lines from different threads do not mix.
void ProgressOutput::Write(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The sink gets the line without a newline and replaces the file altogether. It runs with the
    // lock held, so it must not call Write on the same output, which would lock the mutex twice.
    if (sink_) {
        sink_(line);
        return;
    }
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    // Without the flush a line could wait in the buffer, and a reader following the run would see
    // it late.
    std::fflush(out_);
}

void ProgressStream::PhaseStarted(Memory memory, Action action, std::uint32_t total)
{
    // Each phase counts afresh. Starting from 0 also means that progress still at 0 percent writes
    // no line.
    lastPercent_ = 0;
    Json line = Event(port_, "phase_started");
    line["memory"] = FactsOf(memory).key;
    line["action"] = Name(action);
    line["total"] = total;
    output_.Write(line.dump());
}

void ProgressStream::Progress(std::uint32_t done, std::uint32_t total)
{
    const std::uint32_t percent = Percent(done, total);
    // At most one line for each step in the percentage, however many bytes are reported. A call
    // with done equal to total gets through even if the percentage is unchanged, so the end of a
    // phase is not lost.
    if (percent == lastPercent_ && done < total) return;
    lastPercent_ = percent;
    Json line = Event(port_, "progress");
    line["done"] = done;
    line["total"] = total;
    output_.Write(line.dump());
}

void ProgressStream::PhaseEnded(PhaseOutcome outcome)
{
    Json line = Event(port_, "phase_ended");
    line["outcome"] = Name(outcome);
    output_.Write(line.dump());
}

void ProgressStream::Error(const RunError& error)
{
    Json line = Event(port_, "error");
    line["kind"] = Name(error.kind);
    // An error that belongs to no memory gets null rather than no field, so error events have the
    // same keys throughout.
    line["memory"] = error.memory ? Json(FactsOf(*error.memory).key) : Json(nullptr);
    line["open_failure"] = Name(error.openFailure);
    line["detail"] = error.detail;
    // The same text that BoardFeedback notes for this error.
    line["message"] = ErrorText(error);
    output_.Write(line.dump());
}

// Address and bytes go out as plain JSON numbers, not as the hex text RunBoard puts in its notes.
void ProgressStream::Mismatch(const VerifyMismatch& mismatch)
{
    Json line = Event(port_, "mismatch");
    line["memory"] = FactsOf(mismatch.memory).key;
    line["address"] = mismatch.address;
    line["expected"] = mismatch.expected;
    line["found"] = mismatch.found;
    line["beyond_read_back"] = mismatch.beyondReadBack;
    output_.Write(line.dump());
}

void ProgressStream::Retrying(int attempt, int attempts)
{
    Json line = Event(port_, "retrying");
    line["attempt"] = attempt;
    line["attempts"] = attempts;
    output_.Write(line.dump());
}

// Carries nothing but the port and the event's name; how the run went is told by the events before
// it.
void ProgressStream::RunEnded()
{
    output_.Write(Event(port_, "run_ended").dump());
}

}  // namespace quillmar
