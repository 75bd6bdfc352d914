// SPDX-License-Identifier: MIT
// A station's use of its records without the boards, for tests with several processes:
//   quillmar-records-client RECORDS STATION UNITS HOLD_MS [START]
// Each board takes a number ("took N"), holds it HOLD_MS as a board's run would, then records it
// ("recorded N"). Exits 1, with the reason on stderr, when the store refuses.
#include "records/Records.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s RECORDS STATION UNITS HOLD_MS [START]\n", argv[0]);
        return 2;
    }
    std::string station = argv[2];
    int boards = std::atoi(argv[3]);
    int holdMs = std::atoi(argv[4]);
    std::int64_t start = argc > 5 ? std::atoll(argv[5]) : 1;
    std::string why;
    auto records = quillmar::OpenRecords(argv[1], station, why);
    quillmar::RecordsError error;
    if (!records) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    std::printf("open %s\n", records->Describe().c_str());
    std::fflush(stdout);
    for (int i = 0; i < boards; ++i) {
        quillmar::BoardRecord board;
        board.id = quillmar::NewRecordId();
        board.startedAt = quillmar::UtcTimestampNow();
        board.station = station;
        board.port = "/dev/ttyUSB" + std::to_string(i % 4);
        board.serialNumber = records->TakeSerialNumber({.start = start, .port = board.port}, error);
        if (!board.serialNumber) {
            std::fprintf(stderr, "%s\n", error.why.c_str());
            return 1;
        }
        std::printf("took %lld\n", static_cast<long long>(*board.serialNumber));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        board.finishedAt = quillmar::UtcTimestampNow();
        board.passed = true;
        board.durationMs = holdMs;
        board.toolVersion = "test";
        if (!records->Record(board, error)) {
            std::fprintf(stderr, "%s\n", error.why.c_str());
            return 1;
        }
        std::printf("recorded %lld\n", static_cast<long long>(*board.serialNumber));
        std::fflush(stdout);
    }
    return 0;
}
