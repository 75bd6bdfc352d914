// SPDX-License-Identifier: MIT
// A board's result as a person and a script are told it: lines, JSON, tables, worst status.
#pragma once

#include "run/Plan.h"
#include "run/RunDriver.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace quillmar {

// One board's run, as a person and a script are told it.
struct BoardResult {
    std::string port;
    long baud = 0;
    bool verify = false;
    PerMemory<MemoryJob> jobs;
    RunOutcome outcome;
    // What ended the run early, as it was said; empty when nothing did.
    std::string error;
    int exitStatus = 0;
    double seconds = 0;
};

// One line per memory named: "flash: 2000 bytes written and verified".
std::vector<std::string> ResultLines(const BoardResult& board);
// A line's words after "flash: "; empty when the memory was not named.
std::string MemoryResult(const BoardResult& board, Memory memory);

// The same as one JSON object (docs/cli.md, "Results", lists its fields).
// `readBacks`: each memory read carries its bytes too, as "data_base64"
// (the library's result, whose caller may have no file).
nlohmann::ordered_json BoardJson(const BoardResult& board, bool readBacks = false);

// Several boards at the end of their runs: a row each (port, each memory's
// result, time), then how many succeeded.
std::string BoardsTable(const std::vector<BoardResult>& boards);
// An array of their objects.
nlohmann::ordered_json BoardsJson(const std::vector<BoardResult>& boards);
// What the command exits with: 0 when every board succeeded, else the worst
// board's status (an interruption over a run error over a verify failure).
int WorstStatus(const std::vector<BoardResult>& boards);

// What a run that broke off left half done: "flash partly written, 812 of
// 2000 bytes"; "nothing left half done" when it stopped between steps.
std::string HalfDone(const RunOutcome& outcome);

}  // namespace quillmar
