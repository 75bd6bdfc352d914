// SPDX-License-Identifier: MIT
// One recorded board: its number taken before the run, the run, its record committed after.
#include "RecordedBoard.h"

#include "board/ExitStatus.h"
#include "ports/PortDiscovery.h"
#include "ports/PortFilter.h"
#include "run/Plan.h"

#include <chrono>
#include <thread>

namespace quillmar {

namespace {

// The adapter's USB identity, where the system knows the port.
void Identify(const std::string& name, BoardRecord& record)
{
    // A port the system does not list leaves both fields of the record as they were.
    for (const PortInfo& port : ListSerialPorts()) {
        if (!SamePort(port.path, name)) continue;
        record.usbSerial = port.serialNumber;
        record.vidPid = port.VidPid();
        return;
    }
}

std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

bool Stopping(const RunControl& control)
{
    // A control without a stop request can never be stopped.
    return control.stopRequest != nullptr && control.stopRequest->load();
}

// A store that cannot answer now (a server away, a file another program
// holds) is asked again about once a second, until it answers or a stop
// is asked for; the first refusal is said.
template <typename Ask>
bool UntilAnswered(Ask ask, Records& records, const RunControl& control, BoardFeedback& feedback, std::string& why)
{
    // `told` turns true after the first round, so a long outage gives one note rather than one a
    // second.
    for (bool told = false;; told = true) {
        // Asked before the stop is looked at, so a board that ended because of a stop still gets
        // one try at being recorded.
        if (ask()) return true;
        if (!told) feedback.Note("records: " + why + "; trying again");
        // The second is slept in ten steps of 100 ms, so a stop is noticed within about a tenth of
        // a second.
        for (int tenth = 0; tenth < 10; ++tenth) {
            if (Stopping(control)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        records.Flush();
    }
}

}  // namespace

// The tests run from the most specific cause to the least, and the first that fits gives the kind.
// A link that timed out with the error "no reply" becomes "timeout: no reply"; an error with no
// link or port cause counts as "file"; with no error text at all, the first memory with a mismatch
// is named.
std::string RecordedError(const BoardResult& board)
{
    const RunOutcome& outcome = board.outcome;
    if (board.exitStatus == ExitSuccess) return {};
    // These go unchanged: an error that already starts with "records: " must not get a second kind
    // in front.
    if (outcome.link == LinkStatus::Interrupted || board.error.rfind("records: ", 0) == 0) return board.error;
    if (outcome.openFailure != OpenFailure::None || outcome.link == LinkStatus::PortFailed)
        return "port: " + board.error;
    if (outcome.link == LinkStatus::TimedOut) return "timeout: " + board.error;
    if (!board.error.empty()) return "file: " + board.error;
    for (const MemoryFacts& m : Memories) {
        if (outcome.memories[m.memory].mismatch)
            return std::string("verify: ") + m.name + ": " + MemoryResult(board, m.memory);
    }
    return "verify: Failed.";
}

// Fills the record as far as it is known before the run, takes a number if one is asked for, runs
// the board, then commits the record. Each failure ends up in the result and its exit status. It
// runs on several threads at once in a station, so the shared plan and setup are only read.
RecordedBoard RunRecordedBoard(const Plan& plan, const std::string& port, const RecordSetup& setup,
                               const BoardResult& asked, BoardFeedback& feedback, const RunControl& control)
{
    const auto started = std::chrono::steady_clock::now();
    RecordedBoard recorded;
    recorded.result = asked;
    recorded.result.port = port;
    BoardRecord& record = recorded.record;
    record.id = NewRecordId();
    record.startedAt = UtcTimestampNow();
    record.station = setup.station;
    record.port = port;
    // The file is named only when the plan holds an image for that memory.
    const auto imageFile = [&](Memory memory) { return plan.images[memory] ? plan.jobs[memory].file : std::string(); };
    record.flashFile = imageFile(Memory::Flash);
    record.flashSha256 = plan.images[Memory::Flash] ? setup.flashSha256 : std::string();
    record.eepromFile = imageFile(Memory::Eeprom);
    record.eepromSha256 = plan.images[Memory::Eeprom] ? setup.eepromSha256 : std::string();
    record.toolVersion = QUILLMAR_VERSION;
    record.jobName = setup.jobName;
    record.jobSha256 = setup.jobSha256;
    record.attempts = 0;
    // Looked up before the run, so that a board unplugged during it can still have its adapter's
    // identity in the record.
    if (setup.records != nullptr) Identify(port, record);

    // The number is stamped into this copy; `plan` is shared with other boards, which need the
    // image without it.
    Plan own = plan;
    // Doubles as the go-ahead: any text left in it after the numbering keeps the board from being
    // run.
    std::string why;
    if (setup.records != nullptr && setup.serialField) {
        const bool numbered = UntilAnswered(
            [&] {
                record.serialNumber = setup.records->TakeSerialNumber(setup.serialStart, port, why);
                return record.serialNumber.has_value();
            },
            *setup.records, control, feedback, why);
        if (numbered) {
            // Refusals from earlier tries may have left text here, which would stop a board that
            // did get its number.
            why.clear();
            feedback.Numbered(*record.serialNumber);
            if (!SerialNumberFits(*setup.serialField, *record.serialNumber, why)) {
                // The number is already taken at this point, so it stays in the record although
                // the board is not run.
                why = "serial number " + std::to_string(*record.serialNumber) + ": " + why;
            } else if (const std::shared_ptr<Image> eeprom = OwnImage(own, Memory::Eeprom)) {
                eeprom->bytes = StampSerialNumber(eeprom->bytes, *setup.serialField, *record.serialNumber);
            }
        }
    }
    if (why.empty()) {
        RunBoard(own, port, feedback, recorded.result, control);
    } else {
        recorded.result.error = "records: " + why;
        recorded.result.exitStatus = ExitRunError;
        feedback.Note(recorded.result.error);
    }
    record.attempts = recorded.result.outcome.attempts;
    record.passed = recorded.result.exitStatus == ExitSuccess;
    // Worked out before the record is committed, so a failure to commit is never part of the
    // record's own error.
    record.error = RecordedError(recorded.result);

    // Without a store the result is complete here, and `recorded` stays false.
    if (setup.records == nullptr) return recorded;
    record.finishedAt = UtcTimestampNow();
    record.durationMs = MillisecondsSince(started);
    recorded.recorded =
        UntilAnswered([&] { return setup.records->Record(record, why); }, *setup.records, control, feedback, why);
    if (!recorded.recorded) {
        recorded.result.error = "records: this unit is not recorded: " + why;
        feedback.Note(recorded.result.error);
        // A board that passed but has no row must not count as passed; one that failed already
        // keeps its own exit status.
        if (recorded.result.exitStatus == ExitSuccess) recorded.result.exitStatus = ExitRunError;
    }
    return recorded;
}

}  // namespace quillmar
