// SPDX-License-Identifier: MIT
#include "Unit.h"

#include "ExitStatus.h"
#include "PortFilter.h"
#include "serial/PortDiscovery.h"

#include <chrono>
#include <thread>

namespace quillmar {

namespace {

// The adapter's USB identity, where the system knows the port.
void Identify(const std::string& name, UnitRecord& record)
{
    // SamePort decides whether a listed port is the one named, and the first match ends the
    // search. A port the system does not list leaves both fields as a new record has them, and the
    // run goes on without them.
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

bool Stopping(const RunInputs& inputs)
{
    // Inputs may come without a stop flag; a wait in UntilAnswered then ends only with an answer.
    return inputs.stopRequest != nullptr && inputs.stopRequest->load();
}

// A store that cannot answer now (a server away, a file another program
// holds) is asked again about once a second, until it answers or a stop
// is asked for; the first refusal is said.
template <typename Ask>
bool UntilAnswered(Ask ask, Records& records, const RunInputs& inputs, BoardFeedback& feedback, std::string& why)
{
    // The question is put before the stop flag is looked at, so a unit that ends just as a stop is
    // asked for still gets one try at being recorded.
    for (bool told = false;; told = true) {
        if (ask()) return true;
        if (!told) feedback.Note("records: " + why + "; trying again");
        // The second's wait is cut into tenths so that a stop is noticed within about 100 ms.
        for (int tenth = 0; tenth < 10; ++tenth) {
            if (Stopping(inputs)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        records.Flush();
    }
}

}  // namespace

std::string UnitError(const BoardResult& board)
{
    const RunOutcome& outcome = board.outcome;
    if (board.exitStatus == ExitSuccess) return {};
    // An error that RunUnit made already starts with "records: " and passes through as it is.
    // Tested any later, it could get a second word in front.
    if (outcome.link == LinkStatus::Interrupted || board.error.rfind("records: ", 0) == 0) return board.error;
    if (outcome.openFailure != OpenFailure::None || outcome.link == LinkStatus::PortFailed)
        return "port: " + board.error;
    if (outcome.link == LinkStatus::TimedOut) return "timeout: " + board.error;
    if (!board.error.empty()) return "file: " + board.error;
    // Flash is looked at first, so when both memories differ the error names the flash.
    for (Memory memory : {Memory::Flash, Memory::Eeprom}) {
        if (outcome.Of(memory).mismatch)
            return std::string("verify: ") + (memory == Memory::Flash ? "flash: " : "EEPROM: ")
                   + MemoryResult(board, memory);
    }
    return "verify: Failed.";
}

UnitResult RunUnit(const RunInputs& inputs, const UnitSetup& setup, const BoardResult& asked,
                   BoardFeedback& feedback, ProgressOutput* progress)
{
    const auto started = std::chrono::steady_clock::now();
    UnitResult unit;
    unit.board = asked;
    unit.board.port = inputs.portName;
    UnitRecord& record = unit.record;
    record.id = NewRecordId();
    record.startedAt = UtcTimestampNow();
    record.station = setup.station;
    record.port = inputs.portName;
    record.flashFile = inputs.flashImage ? inputs.flashFileName : std::string();
    record.flashSha256 = inputs.flashImage ? setup.flashSha256 : std::string();
    record.eepromFile = inputs.eepromImage ? inputs.eepromFileName : std::string();
    record.eepromSha256 = inputs.eepromImage ? setup.eepromSha256 : std::string();
    record.toolVersion = QUILLMAR_VERSION;
    record.attempts = 0;
    if (setup.records != nullptr) Identify(inputs.portName, record);

    // A copy, since the stamped image below replaces the EEPROM image for this unit alone.
    RunInputs own = inputs;
    std::string why;
    if (setup.records != nullptr && setup.serialField) {
        const bool numbered = UntilAnswered(
            [&] {
                record.serialNumber = setup.records->TakeSerialNumber(setup.serialStart, inputs.portName, why);
                return record.serialNumber.has_value();
            },
            *setup.records, inputs, feedback, why);
        if (numbered) {
            // A store that refused at first and then answered leaves its refusal in why, and the
            // test below would take that for a reason not to run the board.
            why.clear();
            feedback.Numbered(*record.serialNumber);
            // The number is taken by now, so one that does not fit still stands in the record of
            // this failed unit.
            if (!SerialNumberFits(*setup.serialField, *record.serialNumber, why)) {
                why = "serial number " + std::to_string(*record.serialNumber) + ": " + why;
            } else if (inputs.eepromImage) {
                // The image is held through a pointer that other runs may share, so the number
                // goes into a fresh copy of it.
                auto stamped = std::make_shared<Image>(*inputs.eepromImage);
                stamped->bytes = StampSerialNumber(stamped->bytes, *setup.serialField, *record.serialNumber);
                own.eepromImage = stamped;
            }
        }
    }
    if (why.empty()) {
        RunBoard(own, feedback, unit.board, progress);
    } else {
        unit.board.error = "records: " + why;
        unit.board.exitStatus = ExitRunError;
        feedback.Note(unit.board.error);
    }
    record.attempts = unit.board.outcome.attempts;
    record.passed = unit.board.exitStatus == ExitSuccess;
    record.error = UnitError(unit.board);

    if (setup.records == nullptr) return unit;
    record.finishedAt = UtcTimestampNow();
    // Taken before the store is asked, so a wait to record is not part of the unit's time; a wait
    // for a serial number is.
    record.durationMs = MillisecondsSince(started);
    // Each try hands over the same record, with the id made once at the start.
    unit.recorded = UntilAnswered([&] { return setup.records->Record(record, why); }, *setup.records, inputs,
                                  feedback, why);
    if (!unit.recorded) {
        unit.board.error = "records: this unit is not recorded: " + why;
        feedback.Note(unit.board.error);
        // A board that passed but has no row counts as a run error; a status that already tells of
        // a failure is kept.
        if (unit.board.exitStatus == ExitSuccess) unit.board.exitStatus = ExitRunError;
    }
    return unit;
}

}  // namespace quillmar
