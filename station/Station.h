// SPDX-License-Identifier: MIT
// The station: every board plugged into a port it serves programmed once, and the day's summary.
#pragma once

#include "RecordedBoard.h"
#include "board/BoardFeedback.h"
#include "ports/PortFilter.h"
#include "terminal/Display.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {

struct StationSettings {
    std::vector<PortFilter> filters;
    std::vector<std::string> ports;  // named, served while they exist
    // A port that appears waits this long before its run, so that the
    // adapter and the bootloader are ready.
    std::chrono::milliseconds settle{500};
    std::optional<long> boards;  // stop once this many are recorded
    bool json = false;
    // Asked before each board is started: why no more may be (a job's
    // image replaced on disk), empty when it may. None: nothing to ask.
    std::function<std::string()> beforeEachBoard;
};

// How a station's day went.
struct StationSummary {
    long boards = 0, passed = 0, failed = 0;
    double seconds = 0;
    // Why the station stopped itself, when it did: beforeEachBoard's answer,
    // or, with `numbersUsedUp`, no board after the last could be numbered.
    std::string stopped;
    bool numbersUsedUp = false;
    double BoardsPerHour() const { return seconds > 0 ? boards * 3600.0 / seconds : 0; }
};

// Programs every board that is plugged into a port the settings select,
// once, as soon as it has settled: each on a thread of its own, at once
// with the others. A board is done until its port goes away; a port that
// comes back is a new board. Ends once `boards` are recorded, on a stop
// request (after the runs under way have ended as a stop ends one run)
// or on `q` typed on a terminal or a board refused by beforeEachBoard
// (after they have ended by themselves, from the bytes they started with),
// or once no board can be numbered any more (the last number its field
// holds is given, or the records refuse one for good). A path the settings
// select that is no serial device is passed over, said once.
// The runs' events go to the control's progress output too, when there is one.
StationSummary RunStation(const Plan& plan, const RecordSetup& setup, const StationSettings& settings, Display display,
                          bool escapes, const RunControl& control);

// "3 units, 2 passed, 1 failed, 412.5 units per hour".
std::string SummaryLine(const StationSummary& summary);

}  // namespace quillmar
