// SPDX-License-Identifier: MIT
// The serial-number counter shared by processes, and killed in the middle.
#include "records/Records.h"
#include "support/RecordsFixtures.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::test;

namespace {

// A child process running `body`; its exit status is body's.
pid_t Fork(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

int ExitStatus(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(Records, ProcessesTakingNumbersAtOnceNeverShareOne)
{
    TempDir dir;
    const std::string path = dir / "units.db";
    constexpr int Children = 6, Each = 40;
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    std::vector<pid_t> children;
    for (int c = 0; c < Children; ++c)
        children.push_back(Fork([&] {
            close(pipeEnds[0]);
            std::string why;
            auto records = OpenRecordsFile(path, "station-" + std::to_string(c), why);
            if (!records) {
                std::fprintf(stderr, "%s\n", why.c_str());
                return 2;
            }
            RecordsError error;
            for (int i = 0; i < Each; ++i) {
                auto number = records->TakeSerialNumber({.start = 1, .port = "port"}, error);
                if (!number) return 3;
                const std::string line = std::to_string(*number) + "\n";
                if (write(pipeEnds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 4;
            }
            return 0;
        }));
    close(pipeEnds[1]);
    FILE* in = fdopen(pipeEnds[0], "r");
    std::multiset<long long> taken;
    long long number = 0;
    while (std::fscanf(in, "%lld", &number) == 1) taken.insert(number);
    std::fclose(in);
    for (pid_t child : children) EXPECT_EQ(ExitStatus(child), 0);

    ASSERT_EQ(taken.size(), std::size_t{Children * Each});
    EXPECT_EQ(std::set<long long>(taken.begin(), taken.end()).size(), taken.size()) << "a number given twice";
    EXPECT_EQ(*taken.begin(), 1);
    EXPECT_EQ(*taken.rbegin(), Children * Each);
}

TEST(Records, KillNineWhileTakingNumbersKeepsEveryCommittedRow)
{
    TempDir dir;
    const std::string path = dir / "units.db";
    std::set<long long> reported;
    std::set<std::string> recorded;
    // Killed after a different count of commits each time, so the kill lands at different points.
    for (int killAfter : {1, 7, 30}) {
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = Fork([&] {
            close(pipeEnds[0]);
            std::string why;
            auto records = OpenRecordsFile(path, "bench-1", why);
            if (!records) return 2;
            RecordsError error;
            for (;;) {
                auto number = records->TakeSerialNumber({.port = "port"}, error);
                if (!number) return 3;
                BoardRecord board = SomeBoard(*number);
                board.passed = *number % 3 != 0;
                board.error = board.passed ? "" : "timeout: Device not responding!";
                if (!records->Record(board, error)) return 4;
                // Only what has been committed is told.
                const std::string line = std::to_string(*number) + " " + board.id + "\n";
                if (write(pipeEnds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 5;
            }
        });
        close(pipeEnds[1]);
        FILE* in = fdopen(pipeEnds[0], "r");
        long long number = 0;
        char id[64];
        int seen = 0;
        while (std::fscanf(in, "%lld %63s", &number, id) == 2) {
            reported.insert(number);
            recorded.insert(id);
            if (++seen == killAfter) kill(child, SIGKILL);
        }
        std::fclose(in);
        EXPECT_EQ(ExitStatus(child), 128 + SIGKILL);
    }

    EXPECT_EQ(Query(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const auto numbers = Query(path, "SELECT number FROM serial_numbers");
    const std::set<std::string> kept(numbers.begin(), numbers.end());
    for (long long number : reported) EXPECT_TRUE(kept.count(std::to_string(number))) << "number " << number << " lost";
    const auto ids = Query(path, "SELECT id FROM units");
    const std::set<std::string> rows(ids.begin(), ids.end());
    for (const std::string& id : recorded) EXPECT_TRUE(rows.count(id)) << "unit " << id << " lost";
    EXPECT_EQ(Query(path, "SELECT count(*) FROM units WHERE result = 'fail' AND error IS NULL"),
              std::vector<std::string>{"0"});

    auto records = Open(path);
    const std::int64_t next = Take(*records);
    EXPECT_FALSE(kept.count(std::to_string(next)));
    EXPECT_GT(next, *reported.rbegin());
}
