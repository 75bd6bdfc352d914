// SPDX-License-Identifier: MIT
// One board's run for the command line: the run, its notes and advice, read-backs saved, status.
#include "Board.h"

#include "ExitStatus.h"
#include "ports/Doctor.h"
#include "ports/PortAdvice.h"
#include "ports/PortReport.h"
#include "run/HexText.h"
#include "run/ImageSave.h"
#include "run/Memories.h"
#include "run/Messages.h"
#include "run/RunDriver.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

namespace quillmar {

namespace {

// Keeps a failed save in the job's saveError instead of ending the call, so RunBoard can still
// save the other memory and report both failures in one place.
void SaveRead(const MemoryReport& report, MemoryJob& job)
{
    // A write or verify job saves nothing, nor does a read the run did not report as read, or one
    // with no file named.
    if (job.action != MemoryAction::Read || !report.read || job.file.empty()) return;
    if (std::error_code error = SaveImage(job.file, report.readBack, job.format))
        job.saveError = job.file + ": " + error.message();
}

// The replies a run waits for one at a time, each held up by the
// adapter's latency timer: one per byte written, and a few commands'.
unsigned RepliesOf(const Plan& plan)
{
    // For example, writing a 1000-byte flash image and the EEPROM in one run gives 8 + 1000 + 1 =
    // 1009 replies.
    unsigned replies = 8;
    for (const MemoryFacts& m : Memories) {
        const std::shared_ptr<const Image>& image = plan.images[m.memory];
        // A job that reads or verifies adds nothing to the count, and a null image is skipped
        // before its size is needed below.
        if (plan.jobs[m.memory].action != MemoryAction::Write || !image) continue;
        // A flash write waits after every byte; the EEPROM's block once.
        replies += m.writeBlock ? 1 : static_cast<unsigned>(image->bytes.size());
    }
    return replies;
}

}  // namespace

// `board` must come in with its jobs filled, as Asked leaves it, because the read-backs are saved
// to the files those jobs name. The outcome is stored first. The notes, the error, the saves and
// the exit status are then drawn from it in that order, since each may depend on the one before.
void RunBoard(const Plan& plan, const std::string& port, BoardFeedback& feedback, BoardResult& board,
              const RunControl& control)
{
    // Taken before the link exists, so the seconds reported include opening the port and saving
    // the read-backs.
    const auto started = std::chrono::steady_clock::now();
    SerialLink link(plan.replyTimeoutMs);
    // Said once the port is open, before anything is sent: only then is
    // the timer the run will have known.
    link.OnOpened([&] {
        if (const std::optional<unsigned> ms = advice::RunLatencyMs(port, link)) {
            if (std::string note = LatencyNote(port, *ms, RepliesOf(plan)); !note.empty()) feedback.Note(note);
        }
    });
    link.OnTransmitEventMissed([&] { feedback.Note(TransmitEventNote(port)); });
    // Declared before the fan, which keeps a plain pointer to it, so the stream is still there for
    // as long as the fan is.
    std::optional<ProgressStream> stream;
    if (control.progress) stream.emplace(*control.progress, port);
    FeedbackFan events{&feedback, stream ? &*stream : nullptr};
    board.outcome = RunProgramming(plan, port, events, link, control.stopRequest);
    const RunOutcome& outcome = board.outcome;
    if (outcome.openFailure != OpenFailure::None) {
        const PortDiagnosis diagnosis = DiagnoseOpenFailure(port, outcome.openFailure);
        for (const std::string& line : OpenFailureAdvice(diagnosis)) feedback.Note(line);
        if (std::string pointer = doctor::Pointer(diagnosis); !pointer.empty()) feedback.Note(pointer);
    }
    for (const MemoryFacts& m : Memories) {
        const auto& mismatch = outcome.memories[m.memory].mismatch;
        if (!mismatch) continue;
        const char* name = m.name;
        // Here the note gives the read-back limit in place of an address and a pair of bytes.
        if (mismatch->beyondReadBack) {
            feedback.Note(std::string(name) + " verify failed: the image is longer than the "
                          + std::to_string(m.readBack) + " bytes the device reads back");
        } else {
            feedback.Note(std::string(name) + " verify failed at " + Hex(mismatch->address, 4) + ": expected "
                          + Hex(mismatch->expected, 2) + ", read " + Hex(mismatch->found, 2));
        }
    }
    // An interruption takes the place of an error shown earlier in the run. Otherwise the last
    // error becomes the board's, and it is not noted again because BoardFeedback::Error did so
    // when it came.
    if (outcome.link == LinkStatus::Interrupted) {
        board.error = "interrupted: " + HalfDone(outcome);
        feedback.Note(board.error);
    } else if (!feedback.Errors().empty()) {
        board.error = ErrorText(feedback.Errors().back());
    }

    // Done whatever the outcome was, so a memory read before a later failure still reaches its
    // file.
    for (const MemoryFacts& m : Memories) SaveRead(outcome.memories[m.memory], board.jobs[m.memory]);
    for (const MemoryJob& saved : board.jobs) {
        if (!saved.saveError.empty()) {
            feedback.Note("cannot save the read-back: " + saved.saveError);
            // Each failed save is noted, but the board's error keeps the earliest cause: the run's
            // own error, or else the first save that failed.
            if (board.error.empty()) board.error = "cannot save the read-back: " + saved.saveError;
        }
    }
    feedback.EndLine();

    // With no stopSignal the signal counts as 0, so an interrupted run gives 128; with SIGINT,
    // signal 2, it gives 130.
    board.exitStatus = ExitStatusFor(outcome, control.stopSignal ? control.stopSignal() : 0);
    // ExitStatusFor sees the run's outcome but not the saves, so a failed save turns success into
    // ExitRunError here. A failed verify or an interruption keeps its own status.
    if (board.exitStatus == ExitSuccess && !board.error.empty()) board.exitStatus = ExitRunError;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Rounded to whole milliseconds: 12.34567 becomes 12345.67, then 12346, then 12.346.
    board.seconds = std::round(seconds * 1000) / 1000;
}

// Fills in what was asked and leaves the result's other fields at their defaults for RunBoard to
// set.
BoardResult Asked(const PerMemory<MemoryJob>& jobs, long baud, bool verify, const std::string& port)
{
    BoardResult board;
    board.port = port;
    board.baud = baud;
    board.verify = verify;
    board.jobs = jobs;
    return board;
}

BoardResult Asked(const Plan& plan, const std::string& port)
{
    return Asked(plan.jobs, plan.baud, plan.verify, port);
}

}  // namespace quillmar
