// SPDX-License-Identifier: MIT
// The records store on real SQLite files: the counter across processes and
// kills, the files it refuses, the upgrade of an older file.
#include "cli/Records.h"
#include "cli/RecordsPostgres.h"
#include "cli/RecordsSqlite.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillmar;
using quillmar::test::ReadFile;
using quillmar::test::TempDir;
using quillmar::test::WriteFile;

namespace {

// The first column of every row, as text ("NULL" for NULL), through a connection of its own.
std::vector<std::string> Query(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                rows.push_back(text ? text : "NULL");
            }
        else
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

void Exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::unique_ptr<RecordsFile> Open(const std::string& path) {
    std::string why;
    auto records = OpenRecordsFile(path, "bench-1", why);
    EXPECT_TRUE(records) << why;
    return records;
}

std::int64_t Take(Records& records, std::int64_t start = 0) {
    std::string why;
    auto number = records.TakeSerialNumber(start, "/dev/ttyUSB0", why);
    EXPECT_TRUE(number) << why;
    return number.value_or(-1);
}

UnitRecord Unit(std::optional<std::int64_t> serial = std::nullopt) {
    UnitRecord unit;
    unit.id = NewRecordId();
    unit.startedAt = unit.finishedAt = UtcTimestampNow();
    unit.station = "bench-1";
    unit.port = "/dev/ttyUSB0";
    unit.serialNumber = serial;
    unit.passed = true;
    unit.toolVersion = QUILLMAR_VERSION;
    return unit;
}

// A child process running `body`; its exit status is body's.
pid_t Fork(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

int ExitStatus(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(Records, NumbersGoOnAcrossReopenFromTheLargerOfStartAndTheHighest) {
    TempDir dir;
    const std::string path = dir / "units.db";
    {
        auto records = Open(path);
        EXPECT_EQ(Take(*records, 100), 100);
        EXPECT_EQ(Take(*records, 100), 101);
    }
    auto records = Open(path);
    EXPECT_EQ(Take(*records, 0), 102);
    EXPECT_EQ(Take(*records, 500), 500);  // a start past the highest skips ahead
    EXPECT_EQ(Take(*records, 0), 501);
    EXPECT_EQ(Query(path, "SELECT count(*) FROM serial_numbers"), std::vector<std::string>{"5"});
    EXPECT_EQ(Query(path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(Query(path, "SELECT version FROM quillmar_schema"), std::vector<std::string>{"1"});
}

TEST(Records, ProcessesTakingNumbersAtOnceNeverShareOne) {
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
            for (int i = 0; i < Each; ++i) {
                auto number = records->TakeSerialNumber(1, "port", why);
                if (!number)
                    return 3;
                const std::string line = std::to_string(*number) + "\n";
                if (write(pipeEnds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    return 4;
            }
            return 0;
        }));
    close(pipeEnds[1]);
    FILE* in = fdopen(pipeEnds[0], "r");
    std::multiset<long long> taken;
    long long number = 0;
    while (std::fscanf(in, "%lld", &number) == 1)
        taken.insert(number);
    std::fclose(in);
    for (pid_t child : children)
        EXPECT_EQ(ExitStatus(child), 0);

    ASSERT_EQ(taken.size(), std::size_t{Children * Each});
    EXPECT_EQ(std::set<long long>(taken.begin(), taken.end()).size(), taken.size()) << "a number given twice";
    EXPECT_EQ(*taken.begin(), 1);
    EXPECT_EQ(*taken.rbegin(), Children * Each);
}

TEST(Records, KillNineWhileTakingNumbersKeepsEveryCommittedRow) {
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
            if (!records)
                return 2;
            for (;;) {
                auto number = records->TakeSerialNumber(0, "port", why);
                if (!number)
                    return 3;
                UnitRecord unit = Unit(*number);
                unit.passed = *number % 3 != 0;
                unit.error = unit.passed ? "" : "timeout: Device not responding!";
                if (!records->Record(unit, why))
                    return 4;
                // Only what has been committed is told.
                const std::string line = std::to_string(*number) + " " + unit.id + "\n";
                if (write(pipeEnds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    return 5;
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
            if (++seen == killAfter)
                kill(child, SIGKILL);
        }
        std::fclose(in);
        EXPECT_EQ(ExitStatus(child), 128 + SIGKILL);
    }

    EXPECT_EQ(Query(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const auto numbers = Query(path, "SELECT number FROM serial_numbers");
    const std::set<std::string> kept(numbers.begin(), numbers.end());
    for (long long number : reported)
        EXPECT_TRUE(kept.count(std::to_string(number))) << "number " << number << " lost";
    const auto ids = Query(path, "SELECT id FROM units");
    const std::set<std::string> rows(ids.begin(), ids.end());
    for (const std::string& id : recorded)
        EXPECT_TRUE(rows.count(id)) << "unit " << id << " lost";
    EXPECT_EQ(Query(path, "SELECT count(*) FROM units WHERE result = 'fail' AND error IS NULL"),
              std::vector<std::string>{"0"});

    auto records = Open(path);
    const std::int64_t next = Take(*records);
    EXPECT_FALSE(kept.count(std::to_string(next)));
    EXPECT_GT(next, *reported.rbegin());
}

TEST(Records, AUnitGivenTwiceIsOneRowAndUnknownsAreNull) {
    TempDir dir;
    const std::string path = dir / "units.db";
    auto records = Open(path);
    UnitRecord unit = Unit(7);
    unit.vidPid = "0403:6001";
    unit.flashFile = "blink.hex";
    unit.flashSha256 = Sha256Hex({1, 2, 3});
    std::string why;
    ASSERT_TRUE(records->Record(unit, why)) << why;
    ASSERT_TRUE(records->Record(unit, why)) << why;  // the caller's retry after a lost answer
    EXPECT_EQ(records->Count(), 1u);
    EXPECT_EQ(Query(path, "SELECT usb_serial IS NULL AND eeprom_file IS NULL AND error IS NULL "
                          "AND vid_pid = '0403:6001' AND serial_number = 7 AND result = 'pass' FROM units"),
              std::vector<std::string>{"1"});

    UnitRecord plain = Unit();
    ASSERT_TRUE(records->Record(plain, why)) << why;
    EXPECT_EQ(Query(path, "SELECT serial_number FROM units WHERE id = '" + plain.id + "'"),
              std::vector<std::string>{"NULL"});
}

TEST(Records, ASpoolGivesBackWhatIsNotSentYetAndForgetsWhatWas) {
    TempDir dir;
    auto spool = Open(dir / "spool.db");
    std::vector<UnitRecord> written = {Unit(1), Unit(2), Unit()};
    written[1].passed = false;
    written[1].error = "verify: Flash veryfing... Failed.";
    std::string why;
    for (const UnitRecord& unit : written)
        ASSERT_TRUE(spool->Record(unit, why)) << why;

    std::vector<UnitRecord> unsent;
    ASSERT_TRUE(spool->Unsent(10, unsent, why)) << why;
    ASSERT_EQ(unsent.size(), 3u);
    EXPECT_EQ(unsent[1].id, written[1].id);
    EXPECT_EQ(unsent[1].error, written[1].error);
    EXPECT_FALSE(unsent[1].passed);
    EXPECT_EQ(unsent[1].serialNumber, 2);
    EXPECT_FALSE(unsent[2].serialNumber);

    ASSERT_TRUE(spool->Forget(written[0].id, why)) << why;
    ASSERT_TRUE(spool->Unsent(1, unsent, why)) << why;
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(unsent[0].id, written[1].id);
    EXPECT_EQ(spool->Count(), 3u);  // sent units stay in the file
}

TEST(Records, RefusedFilesAreLeftAsTheyWere) {
    TempDir dir;
    const std::string ours = dir / "ours.db";
    Open(ours);
    const std::string newer = dir / "newer.db";
    Open(newer);
    Exec(newer, "UPDATE quillmar_schema SET version = 2");
    const std::string foreign = dir / "foreign.db";
    Exec(foreign, "CREATE TABLE parts (name TEXT); INSERT INTO parts VALUES ('resistor')");
    const std::string readOnly = dir / "read-only.db";
    Open(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    const std::string text = dir / "notes.txt";
    WriteFile(text, {'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string noise = dir / "noise.bin";
    WriteFile(noise, quillmar::test::PatternImage(8192, 3));
    std::filesystem::create_directory(dir / "folder");

    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {text, "not a Quillmar records file (not an SQLite database)"},
        {noise, "not a Quillmar records file (not an SQLite database)"},
        {foreign, "not a Quillmar records file (an SQLite database without quillmar_schema)"},
        {newer, "written by a newer Quillmar (records version 2; this one knows up to 1)"},
        {readOnly, "read-only"},
        {dir / "folder", "a directory, not a records file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const bool isFile = std::filesystem::is_regular_file(c.path);
        const auto before = isFile ? ReadFile(c.path) : std::vector<std::uint8_t>();
        std::string why;
        EXPECT_FALSE(OpenRecordsFile(c.path, "bench-1", why));
        EXPECT_EQ(why, c.path + ": " + c.reason);
        if (isFile) {
            EXPECT_EQ(ReadFile(c.path), before) << "a refused file was written";
        }
    }
}

TEST(Records, AFileHeldByAnotherProgramIsRefusedAfterAShortWait) {
    TempDir dir;
    const std::string path = dir / "units.db";
    Open(path);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; INSERT INTO quillmar_schema VALUES (1)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::string why;
    EXPECT_FALSE(OpenRecordsFile(path, "bench-1", why));
    EXPECT_EQ(why, path + ": locked by another program");
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(OpenRecordsFile(path, "bench-1", why)) << why;
}

TEST(Records, AnOlderFileIsBroughtUpToDateKeepingItsRows) {
    TempDir dir;
    const std::string path = dir / "units.db";
    UnitRecord unit = Unit(41);
    {
        auto records = Open(path);
        Take(*records, 41);
        std::string why;
        ASSERT_TRUE(records->Record(unit, why)) << why;
    }
    // The way a later version would grow the schema.
    const sqlite_records::Upgrade upgrades[] = {{1, "ALTER TABLE units ADD COLUMN operator TEXT"}};
    std::string why;
    auto upgraded = sqlite_records::Open(path, "bench-1", 2, upgrades, why);
    ASSERT_TRUE(upgraded) << why;
    EXPECT_EQ(Take(*upgraded), 42);
    EXPECT_EQ(Query(path, "SELECT version FROM quillmar_schema"), std::vector<std::string>{"2"});
    EXPECT_EQ(Query(path, "SELECT id FROM units WHERE operator IS NULL"), std::vector<std::string>{unit.id});

    // Without a way up, the file is refused rather than half understood.
    upgraded.reset();
    Exec(path, "UPDATE quillmar_schema SET version = 0");
    EXPECT_FALSE(sqlite_records::Open(path, "bench-1", 2, upgrades, why));
    EXPECT_EQ(why, path + ": records version 0 cannot be brought up to 2");
}

// A server's URI never becomes a file's name, built with PostgreSQL or not.
TEST(Records, ServerUrisGoToTheServerStore) {
    TempDir dir;
    std::string uri = "postgres://station@/units?host=" + dir / "none";
    std::string why;
    EXPECT_FALSE(OpenRecords(uri, "bench-1", why));
    EXPECT_TRUE(why.starts_with("records " + uri + ": " +
                                (postgres_records::Available() ? "cannot reach the database server"
                                                               : "this build has no PostgreSQL records")))
        << why;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}
