// SPDX-License-Identifier: MIT
// The records store on real SQLite files: the counter across reopening,
// the files it refuses, the upgrade of an older file, a spool.
#include "records/Records.h"
#include "records/RecordsPostgres.h"
#include "records/RecordsSqlite.h"
#include "run/Sha256.h"
#include "support/RecordsFixtures.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <thread>

using namespace quillmar;
using namespace quillmar::test;

TEST(Records, NumbersGoOnAcrossReopenFromTheLargerOfStartAndTheHighest)
{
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
    EXPECT_EQ(Query(path, "SELECT version FROM quillmar_schema"),
              std::vector<std::string>{std::to_string(sqlite_records::SchemaVersion)});
}

TEST(Records, ThreadsSharingOneStoreNeverShareANumber)
{
    TempDir dir;
    auto records = Open(dir / "units.db");
    constexpr int Threads = 4, Each = 25;
    std::vector<std::vector<std::int64_t>> taken(Threads);
    std::vector<std::thread> slots;
    for (int t = 0; t < Threads; ++t)
        slots.emplace_back([&, t] {
            std::string why;
            for (int i = 0; i < Each; ++i) {
                taken[t].push_back(records->TakeSerialNumber(1, "slot " + std::to_string(t), why).value_or(-1));
                BoardRecord unit = Unit(taken[t].back());
                records->Record(unit, why);
            }
        });
    for (std::thread& slot : slots) slot.join();
    std::set<std::int64_t> all;
    for (const auto& numbers : taken) all.insert(numbers.begin(), numbers.end());
    EXPECT_EQ(all.size(), std::size_t{Threads * Each});
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), Threads * Each);
    EXPECT_EQ(records->Count(), std::size_t{Threads * Each});
}

TEST(Records, AUnitGivenTwiceIsOneRowAndUnknownsAreNull)
{
    TempDir dir;
    const std::string path = dir / "units.db";
    auto records = Open(path);
    BoardRecord unit = Unit(7);
    unit.vidPid = "0403:6001";
    unit.flashFile = "blink.hex";
    unit.flashSha256 = Sha256Hex({1, 2, 3});
    std::string why;
    ASSERT_TRUE(records->Record(unit, why)) << why;
    ASSERT_TRUE(records->Record(unit, why)) << why;  // the caller's retry after a lost answer
    EXPECT_EQ(records->Count(), 1u);
    EXPECT_EQ(Query(path,
                    "SELECT usb_serial IS NULL AND eeprom_file IS NULL AND error IS NULL "
                    "AND vid_pid = '0403:6001' AND serial_number = 7 AND result = 'pass' FROM units"),
              std::vector<std::string>{"1"});

    BoardRecord plain = Unit();
    ASSERT_TRUE(records->Record(plain, why)) << why;
    EXPECT_EQ(Query(path, "SELECT serial_number FROM units WHERE id = '" + plain.id + "'"),
              std::vector<std::string>{"NULL"});
}

TEST(Records, ASpoolGivesBackWhatIsNotSentYetAndForgetsWhatWas)
{
    TempDir dir;
    auto spool = Open(dir / "spool.db");
    std::vector<BoardRecord> written = {Unit(1), Unit(2), Unit()};
    written[1].passed = false;
    written[1].error = "verify: Flash veryfing... Failed.";
    std::string why;
    for (const BoardRecord& unit : written) ASSERT_TRUE(spool->Record(unit, why)) << why;

    std::vector<BoardRecord> unsent;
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

TEST(Records, RefusedFilesAreLeftAsTheyWere)
{
    TempDir dir;
    const std::string ours = dir / "ours.db";
    Open(ours);
    const std::string newer = dir / "newer.db";
    Open(newer);
    Exec(newer, "UPDATE quillmar_schema SET version = " + std::to_string(sqlite_records::SchemaVersion + 1));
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
        {newer,
         "written by a newer Quillmar (records version " + std::to_string(sqlite_records::SchemaVersion + 1)
             + "; this one knows up to " + std::to_string(sqlite_records::SchemaVersion) + ")"},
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

TEST(Records, AFileHeldByAnotherProgramIsRefusedAfterAShortWait)
{
    TempDir dir;
    const std::string path = dir / "units.db";
    Open(path);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(holder, "BEGIN EXCLUSIVE; INSERT INTO quillmar_schema VALUES (1)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    std::string why;
    EXPECT_FALSE(OpenRecordsFile(path, "bench-1", why));
    EXPECT_EQ(why, path + ": locked by another program");
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(OpenRecordsFile(path, "bench-1", why)) << why;
}

TEST(Records, AnOlderFileIsBroughtUpToDateKeepingItsRows)
{
    TempDir dir;
    const std::string path = dir / "units.db";
    // A file as the first version left it, with a unit in it.
    Exec(path, R"sql(
        CREATE TABLE quillmar_schema (version INTEGER NOT NULL);
        INSERT INTO quillmar_schema (version) VALUES (1);
        CREATE TABLE serial_numbers (number BIGINT PRIMARY KEY, taken_at TEXT NOT NULL, station TEXT NOT NULL,
                                     port TEXT NOT NULL);
        INSERT INTO serial_numbers VALUES (40, '2026-01-05T08:00:00.000Z', 'bench-1', '/dev/ttyUSB0');
        CREATE TABLE units (id TEXT PRIMARY KEY, started_at TEXT NOT NULL, finished_at TEXT NOT NULL,
          station TEXT NOT NULL, port TEXT NOT NULL, usb_serial TEXT, vid_pid TEXT, flash_file TEXT,
          flash_sha256 TEXT, eeprom_file TEXT, eeprom_sha256 TEXT, serial_number BIGINT,
          result TEXT NOT NULL CHECK (result IN ('pass','fail')), error TEXT, attempts INTEGER NOT NULL,
          duration_ms BIGINT NOT NULL, tool_version TEXT NOT NULL);
        INSERT INTO units VALUES ('old', '2026-01-05T08:00:00.000Z', '2026-01-05T08:00:09.000Z', 'bench-1',
          '/dev/ttyUSB0', NULL, NULL, 'fw.hex', NULL, NULL, NULL, 40, 'pass', NULL, 1, 9000, '0.9.0');
    )sql");
    // Today's build brings it up: the units of before have no job, those of now theirs.
    BoardRecord unit = Unit(41);
    unit.jobName = "sensor rev C";
    unit.jobSha256 = Sha256Hex({1});
    {
        auto records = Open(path);
        ASSERT_TRUE(records);
        EXPECT_EQ(Take(*records), 41);
        std::string why;
        ASSERT_TRUE(records->Record(unit, why)) << why;
        std::vector<BoardRecord> rows;
        ASSERT_TRUE(records->Unsent(10, rows, why)) << why;
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].jobName, unit.jobName);
        EXPECT_EQ(rows[1].jobSha256, unit.jobSha256);
    }
    EXPECT_EQ(Query(path, "SELECT version FROM quillmar_schema"),
              std::vector<std::string>{std::to_string(sqlite_records::SchemaVersion)});
    EXPECT_EQ(Query(path, "SELECT id || ':' || coalesce(job_name, '-') FROM units ORDER BY serial_number"),
              (std::vector<std::string>{"old:-", unit.id + ":sensor rev C"}));

    // The way a later version would grow the schema.
    const int next = sqlite_records::SchemaVersion + 1;
    const sqlite_records::Upgrade upgrades[] = {{next - 1, "ALTER TABLE units ADD COLUMN operator TEXT"}};
    std::string why;
    auto upgraded = sqlite_records::Open(path, "bench-1", next, upgrades, why);
    ASSERT_TRUE(upgraded) << why;
    EXPECT_EQ(Take(*upgraded), 42);
    EXPECT_EQ(Query(path, "SELECT version FROM quillmar_schema"), std::vector<std::string>{std::to_string(next)});
    EXPECT_EQ(Query(path, "SELECT count(*) FROM units WHERE operator IS NULL"), std::vector<std::string>{"2"});

    // Without a way up, the file is refused rather than half understood.
    upgraded.reset();
    Exec(path, "UPDATE quillmar_schema SET version = 0");
    EXPECT_FALSE(sqlite_records::Open(path, "bench-1", next, upgrades, why));
    EXPECT_EQ(why, path + ": records version 0 cannot be brought up to " + std::to_string(next));
}

// A server's URI never becomes a file's name, built with PostgreSQL or not.
TEST(Records, ServerUrisGoToTheServerStore)
{
    TempDir dir;
    std::string uri = "postgres://station@/units?host=" + dir / "none";
    std::string why;
    EXPECT_FALSE(OpenRecords(uri, "bench-1", why));
    EXPECT_TRUE(why.starts_with("records " + uri + ": "
                                + (postgres_records::Available() ? "cannot reach the database server"
                                                                 : "this build has no PostgreSQL records")))
        << why;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}
