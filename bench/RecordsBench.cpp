// SPDX-License-Identifier: MIT
// What the records cost a board: taking its number and committing its row, on a PostgreSQL server
// of the benchmark's own (its local socket) and in an SQLite file.
//   quillmar-bench-records [--units N]
// Prints a Markdown table and the target; exits 1 when a median misses it.
#include "records/Records.h"
#include "tests/support/PostgresServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Measure adds one sample per board to both vectors, so they stay equal in length and the same
// index means the same board.
struct Figures {
    std::vector<double> take, record;  // ms
};

// Sorts its own copy, so the caller's samples keep their order. The index is rounded down: with
// 200 values, p = 0.5 gives 99.5 and picks index 99, and p = 0.9 gives 179.1 and picks 179. The
// values must not be empty, as size() - 1 would wrap; main's minimum of one board ensures that.
double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Stops at the first board that fails, after printing the reason; only boards both numbered and
// recorded add samples.
bool Measure(quillmar::Records& records, int boards, Figures& figures)
{
    quillmar::RecordsError error;
    for (int i = 0; i < boards; ++i) {
        auto t0 = Clock::now();
        auto number = records.TakeSerialNumber({.start = 1, .port = "/dev/ttyUSB0"}, error);
        auto t1 = Clock::now();
        quillmar::BoardRecord board;
        // Filling in the board falls between t1 and t2, so the record figure includes making its
        // id and timestamp.
        board.id = quillmar::NewRecordId();
        board.startedAt = board.finishedAt = quillmar::UtcTimestampNow();
        board.station = "bench";
        board.port = "/dev/ttyUSB0";
        board.flashFile = "firmware.hex";
        board.flashSha256 = std::string(64, 'a');
        board.serialNumber = number;
        board.passed = true;
        board.durationMs = 1000;
        board.toolVersion = QUILLMAR_VERSION;
        // Without a number Record is not called, and the check below ends the measurement.
        bool recorded = number && records.Record(board, error);
        auto t2 = Clock::now();
        if (!recorded) {
            std::fprintf(stderr, "quillmar-bench-records: %s\n", error.why.c_str());
            return false;
        }
        figures.take.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        figures.record.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    return true;
}

constexpr double kTargetMs = 20;

// A Markdown row; false when a median misses the target.
bool Row(const char* store, const Figures& f)
{
    double take = Percentile(f.take, 0.5), record = Percentile(f.record, 0.5);
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f |\n", store, take, Percentile(f.take, 0.9), record,
                Percentile(f.record, 0.9));
    // Only the medians are judged, and strictly: exactly 20 ms is a miss. The p90 values are just
    // printed.
    return take < kTargetMs && record < kTargetMs;
}

}  // namespace

int main(int argc, char** argv)
{
    int boards = 200;
    for (int i = 1; i + 1 < argc; ++i) {
        // Text that is not a number reads as 0 and so becomes one board.
        if (std::string(argv[i]) == "--units") boards = std::max(1, std::atoi(argv[++i]));
    }
    quillmar::test::PostgresServer server;
    if (!server.Error().empty()) {
        std::fprintf(stderr, "quillmar-bench-records: %s\n", server.Error().c_str());
        return 1;
    }
    server.Sql("CREATE DATABASE bench");
    // The process id keeps the directories of simultaneous runs apart.
    std::string state =
        (std::filesystem::temp_directory_path() / ("quillmar-bench-state-" + std::to_string(getpid()))).string();
    // Set before either store is opened, so a lookup of XDG_STATE_HOME in this process finds the
    // scratch directory, not the user's own.
    setenv("XDG_STATE_HOME", state.c_str(), 1);

    std::string why;
    Figures postgres, sqlite;
    {
        auto records = quillmar::OpenRecords(server.Uri("bench"), "bench", why);
        if (!records || !Measure(*records, boards, postgres)) {
            std::fprintf(stderr, "quillmar-bench-records: %s\n", why.c_str());
            return 1;
        }
    }
    std::string file = state + "/records.sqlite";
    {
        // SQLite creates a missing database file but not its parent directory. The enclosing block
        // destroys records before the directory is removed.
        std::filesystem::create_directories(state);
        auto records = quillmar::OpenRecords(file, "bench", why);
        if (!records || !Measure(*records, boards, sqlite)) {
            std::fprintf(stderr, "quillmar-bench-records: %s\n", why.c_str());
            return 1;
        }
    }
    std::error_code error;
    // With the error_code overload, a failed cleanup does not throw and the results still print.
    std::filesystem::remove_all(state, error);

    std::printf("Records per unit, %d units (ms)\n\n", boards);
    std::printf("| store | take a number, median | p90 | commit a record, median | p90 |\n");
    std::printf("| --- | --- | --- | --- | --- |\n");
    bool met = Row("PostgreSQL, local socket", postgres);
    // Row comes before met, so the SQLite row is printed even when PostgreSQL missed; the other
    // order would short-circuit past it.
    met = Row("SQLite file, WAL, synchronous=FULL", sqlite) && met;
    std::printf("\ntarget: each median under %.0f ms: %s\n", kTargetMs, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
