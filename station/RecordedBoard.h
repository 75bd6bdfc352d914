// SPDX-License-Identifier: MIT
// Boards with records: what they share, and one board numbered, run and recorded in order.
#pragma once

#include "board/Board.h"
#include "board/Request.h"
#include "records/Records.h"
#include "run/SerialNumber.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillmar {

// What every recorded board of a line shares beyond the run's inputs.
// With a serial field in the plan, each board is numbered from the records.
struct RecordSetup {
    Records* records = nullptr;  // none: nothing is numbered or recorded
    std::int64_t serialStart = 0;
    std::string station;
    // Of the images as loaded, before any number went in.
    std::string flashSha256, eepromSha256;
    // The job run, and the SHA-256 of its file's bytes; empty without one.
    std::string jobName, jobSha256;
};

// The records and the serial numbers a request asks for (--records,
// --serial-*), opened before any board is touched; `records` keeps the
// store open. Nothing is set up for a request without records. What can
// never be numbered (a start its field cannot hold, records whose next
// number is past it, a start farther than the role may raise a server's
// counter) is refused here, with nothing taken. Empty `why` when they are
// good.
RecordSetup SetUpRecords(const RunRequest& request, const Plan& plan, std::unique_ptr<Records>& records,
                         std::string& why);

// One recorded board as it ended: its result and the row kept of it.
struct RecordedBoard {
    BoardResult result;
    BoardRecord record;
    bool recorded = false;
    // Why no board after this one can be numbered, when none can: it took the
    // last number its field holds, or the records refused one for good.
    std::string numbersEnd;
};

// One recorded board, in the order that keeps a number from ever going to two
// boards and from going to none that was not there: the records asked
// whether a number can be had before the board is touched; the number
// taken and committed once the board has answered its greeting, before the
// erase, and placed in this board's own copy of the EEPROM image; the run;
// then the record committed before the result is told. A board whose port
// will not open, or that stays silent, takes no number and is recorded
// failed without one. A store that cannot answer now (a server away, a file
// another program holds) is asked again, about once a second, until it does
// or a stop is asked for; one that refuses for good is not asked again. The
// same for one board and for every board of a station. The run's events go
// to the control's progress output too.
RecordedBoard RunRecordedBoard(const Plan& plan, const std::string& port, const RecordSetup& setup,
                               const BoardResult& asked, BoardFeedback& feedback, const RunControl& control = {});

// "<kind>: <words>", as a record keeps why a board failed; empty for a pass.
std::string RecordedError(const BoardResult& board);

}  // namespace quillmar
