// SPDX-License-Identifier: MIT
// One board's run for the command line: the run, its notes and advice, read-backs saved, status.
#include "Board.h"

#include "ExitStatus.h"
#include "ports/Doctor.h"
#include "ports/PortAdvice.h"
#include "ports/PortReport.h"
#include "run/BothFeedback.h"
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

void SaveRead(const MemoryReport& report, MemoryJob& job)
{
    if (job.action != MemoryAction::Read || !report.read) return;
    if (std::error_code error = SaveImage(job.file, report.readBack, job.format))
        job.saveError = job.file + ": " + error.message();
}

// The replies a run waits for one at a time, each held up by the
// adapter's latency timer: one per byte written, and a few commands'.
unsigned RepliesOf(const RunInputs& inputs)
{
    unsigned replies = 8;
    const bool writes = !inputs.verifyOnly;
    if (writes && !inputs.flashText.empty() && inputs.flashImage)
        replies += static_cast<unsigned>(inputs.flashImage->bytes.size());
    if (writes && !inputs.eepromText.empty()) replies += device::EepromSize;
    return replies;
}

}  // namespace

void RunBoard(const RunInputs& inputs, BoardFeedback& feedback, BoardResult& board, ProgressOutput* progress,
              int (*stopSignal)())
{
    const auto started = std::chrono::steady_clock::now();
    SerialLink link(inputs.replyTimeoutMs);
    // Said once the port is open, before anything is sent: only then is
    // the timer the run will have known.
    link.OnOpened([&] {
        if (const std::optional<unsigned> ms = advice::RunLatencyMs(inputs.portName, link)) {
            if (std::string note = LatencyNote(inputs.portName, *ms, RepliesOf(inputs)); !note.empty())
                feedback.Note(note);
        }
    });
    if (progress) {
        ProgressStream stream(*progress, inputs.portName);
        BothFeedback both(feedback, stream);
        board.outcome = RunProgramming(inputs, both, link);
    } else {
        board.outcome = RunProgramming(inputs, feedback, link);
    }
    const RunOutcome& outcome = board.outcome;
    if (outcome.openFailure != OpenFailure::None) {
        const PortDiagnosis diagnosis = DiagnoseOpenFailure(inputs.portName, outcome.openFailure);
        for (const std::string& line : OpenFailureAdvice(diagnosis)) feedback.Note(line);
        if (std::string pointer = doctor::Pointer(diagnosis); !pointer.empty()) feedback.Note(pointer);
    }
    for (const MemoryFacts& m : Memories) {
        const auto& mismatch = outcome.Of(m.memory).mismatch;
        if (!mismatch) continue;
        const char* name = m.name;
        if (mismatch->beyondReadBack) {
            feedback.Note(std::string(name) + " verify failed: the image is longer than the "
                          + std::to_string(m.readBack) + " bytes the device reads back");
        } else {
            feedback.Note(std::string(name) + " verify failed at " + Hex(mismatch->address, 4) + ": expected "
                          + Hex(mismatch->expected, 2) + ", read " + Hex(mismatch->found, 2));
        }
    }
    if (outcome.link == LinkStatus::Interrupted) {
        board.error = "interrupted: " + HalfDone(outcome);
        feedback.Note(board.error);
    } else if (!feedback.Errors().empty()) {
        board.error = ErrorText(feedback.Errors().back());
    }

    for (const MemoryFacts& m : Memories) SaveRead(outcome.Of(m.memory), board.jobs.Of(m.memory));
    for (const MemoryJob* saved : {&board.jobs.flash, &board.jobs.eeprom}) {
        if (!saved->saveError.empty()) {
            feedback.Note("cannot save the read-back: " + saved->saveError);
            if (board.error.empty()) board.error = "cannot save the read-back: " + saved->saveError;
        }
    }
    feedback.EndLine();

    board.exitStatus = ExitStatusFor(outcome, stopSignal ? stopSignal() : 0);
    if (board.exitStatus == ExitSuccess && !board.error.empty()) board.exitStatus = ExitRunError;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    board.seconds = std::round(seconds * 1000) / 1000;
}

BoardResult Asked(const MemoryJobs& jobs, long baud, bool verify, const std::string& port)
{
    BoardResult board;
    board.port = port;
    board.baud = baud;
    board.verify = verify;
    board.jobs = jobs;
    return board;
}

}  // namespace quillmar
