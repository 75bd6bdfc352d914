// SPDX-License-Identifier: MIT
#include "Boards.h"

#include "Console.h"
#include "ExitStatus.h"
#include "PortReport.h"
#include "run/BothFeedback.h"
#include "run/Device.h"
#include "run/ImageSave.h"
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

// Runs one board, or several at once on a thread each, and turns each run's outcome into what is
// told of it. RunBoard fills its BoardResult in order: the outcome first, then the notes and error
// text drawn from it, the read-backs saved to files, and last the exit status, which depends on
// that error text. RunBoards gives each thread its own result slot, feedback and copy of the
// inputs; the threads share the ProgressOutput, and the BoardLines when lines are redrawn in
// place.
void SaveRead(const MemoryReport& report, MemoryJob& job)
{
    if (job.action != MemoryAction::Read || !report.read) return;
    if (std::error_code error = SaveImage(job.file, report.readBack, job.format))
        job.saveError = job.file + ": " + error.message();
}

// How a board's line ends.
std::string Ending(const BoardResult& board)
{
    if (board.exitStatus == ExitSuccess) {
        char text[48];
        std::snprintf(text, sizeof text, "done in %.2f s", board.seconds);
        return text;
    }
    // A verify mismatch is noted by RunBoard but not put in the error text, so such a board can
    // end with the general word.
    return board.error.empty() ? text::Failed : board.error;
}

}  // namespace

void RunBoard(const RunInputs& inputs, BoardFeedback& feedback, BoardResult& board, ProgressOutput* progress)
{
    const auto started = std::chrono::steady_clock::now();
    if (progress) {
        // Both wrappers last only for the run: notes made after it go to `feedback` alone.
        ProgressStream stream(*progress, inputs.portName);
        BothFeedback both(feedback, stream);
        board.outcome = RunProgramming(inputs, both);
    } else {
        board.outcome = RunProgramming(inputs, feedback);
    }
    const RunOutcome& outcome = board.outcome;
    if (outcome.openFailure != OpenFailure::None) {
        for (const std::string& line : OpenFailureAdvice(DiagnoseOpenFailure(inputs.portName, outcome.openFailure)))
            feedback.Note(line);
    }
    for (Memory memory : {Memory::Flash, Memory::Eeprom}) {
        const auto& mismatch = outcome.Of(memory).mismatch;
        if (!mismatch) continue;
        const char* name = memory == Memory::Flash ? "flash" : "EEPROM";
        if (mismatch->beyondReadBack) {
            feedback.Note(std::string(name) + " verify failed: the image is longer than the "
                          + std::to_string(device::FlashReadBackSize) + " bytes the device reads back");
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

    SaveRead(outcome.flash, board.flash);
    SaveRead(outcome.eeprom, board.eeprom);
    for (const MemoryJob* saved : {&board.flash, &board.eeprom}) {
        if (!saved->saveError.empty()) {
            feedback.Note("cannot save the read-back: " + saved->saveError);
            // The first cause stands: the run's own error is kept over a failed save, and flash's
            // failed save over EEPROM's, though each is noted.
            if (board.error.empty()) board.error = "cannot save the read-back: " + saved->saveError;
        }
    }
    feedback.EndLine();

    board.exitStatus = ExitStatusFor(outcome, console::StopSignal());
    // A run can succeed and its file still not be written: status 0 with an error text becomes
    // ExitRunError, while a failed verify keeps its own status.
    if (board.exitStatus == ExitSuccess && !board.error.empty()) board.exitStatus = ExitRunError;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Whole milliseconds: 2.3456 s becomes 2346 / 1000 = 2.346.
    board.seconds = std::round(seconds * 1000) / 1000;
}

// A thread per board: at a tray's size (tens of boards) threads cost
// nothing worth saving, and each run keeps the blocking, single-board run
// driver and link exactly as one board uses them.
std::vector<BoardResult> RunBoards(const RunInputs& inputs, const BoardResult& asked,
                                   const std::vector<std::string>& ports, Display display, bool escapes,
                                   ProgressOutput* progress)
{
    // Full size before a thread starts: each writes to its own element, and growing the vector
    // later would move elements that running threads hold by reference.
    std::vector<BoardResult> boards(ports.size(), asked);
    for (std::size_t k = 0; k < ports.size(); ++k) boards[k].port = ports[k];

    const console::Size size = console::TerminalSize(stderr);
    std::optional<BoardLines> live;
    std::vector<std::unique_ptr<TerminalFeedback>> logs;
    if (display == Display::Live && escapes && BoardLines::Fit(ports.size(), size.rows)) {
        live.emplace(stderr, ports, size.columns);
    } else {
        for (const std::string& port : ports)
            logs.push_back(std::make_unique<TerminalFeedback>(
                stderr, display == Display::Live ? Display::Log : display, false, port + ": "));
    }

    std::vector<std::thread> runs;
    for (std::size_t k = 0; k < ports.size(); ++k) {
        // `k` is captured by value because the loop goes on changing it; the rest is by reference,
        // which holds because every thread is joined before these locals go.
        runs.emplace_back([&, k] {
            RunInputs own = inputs;
            own.portName = ports[k];
            RunBoard(own, live ? live->Board(k) : *logs[k], boards[k], progress);
            if (live) live->Finish(k, Ending(boards[k]));
        });
    }
    for (std::thread& run : runs) run.join();
    // Closed after the joins, since a board still running draws through `live`.
    if (live) live->Close();
    return boards;
}

}  // namespace quillmar
