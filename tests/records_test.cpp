// SPDX-License-Identifier: MIT
// The records store on real SQLite files: the counter across reopening and
// at its field's end, the files it refuses, the upgrade of an older file, a
// spool; and connection strings, which never become files.
#include "records/Records.h"
#include "records/RecordsPostgres.h"
#include "records/RecordsSqlite.h"
#include "run/Sha256.h"
#include "support/RecordsFixtures.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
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

// The last number a field holds is given once; after it none is taken, and the refusal is one
// that asking again cannot clear. Looking takes nothing.
TEST(Records, NumbersStopAtTheFieldsLargestAndLookingTakesNone)
{
    TempDir dir;
    const std::string path = dir / "units.db";
    auto records = Open(path);
    RecordsError error;
    const SerialAsk ask{.start = 65534, .largest = 65535, .port = "/dev/ttyUSB0"};
    EXPECT_EQ(records->NextSerialNumber(ask, error), 65534) << error.why;
    EXPECT_EQ(records->NextSerialNumber(ask, error), 65534) << error.why;
    EXPECT_EQ(records->TakeSerialNumber(ask, error), 65534) << error.why;
    EXPECT_EQ(records->TakeSerialNumber(ask, error), 65535) << error.why;
    for (bool take : {false, true}) {
        SCOPED_TRACE(take ? "take" : "look");
        EXPECT_FALSE(take ? records->TakeSerialNumber(ask, error) : records->NextSerialNumber(ask, error));
        EXPECT_EQ(error.why,
                  "no serial number is left that fits: the next would be 65536, and the field holds at "
                  "most 65535");
        EXPECT_FALSE(error.passing);
    }
    // A start past the field is refused as the next number would be.
    EXPECT_FALSE(records->NextSerialNumber({.start = 70000, .largest = 65535}, error));
    EXPECT_EQ(Query(path, "SELECT number, port FROM serial_numbers ORDER BY number"),
              (std::vector<std::string>{"65534", "65535"}));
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
            RecordsError error;
            for (int i = 0; i < Each; ++i) {
                taken[t].push_back(
                    records->TakeSerialNumber({.start = 1, .port = "slot " + std::to_string(t)}, error).value_or(-1));
                BoardRecord board = SomeBoard(taken[t].back());
                records->Record(board, error);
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

TEST(Records, ABoardGivenTwiceIsOneRowAndUnknownsAreNull)
{
    TempDir dir;
    const std::string path = dir / "units.db";
    auto records = Open(path);
    BoardRecord board = SomeBoard(7);
    board.vidPid = "0403:6001";
    board.flashFile = "blink.hex";
    board.flashSha256 = Sha256Hex({1, 2, 3});
    RecordsError error;
    ASSERT_TRUE(records->Record(board, error)) << error.why;
    ASSERT_TRUE(records->Record(board, error)) << error.why;  // the caller's retry after a lost answer
    EXPECT_EQ(records->Count(), 1u);
    EXPECT_EQ(Query(path,
                    "SELECT usb_serial IS NULL AND eeprom_file IS NULL AND error IS NULL "
                    "AND vid_pid = '0403:6001' AND serial_number = 7 AND result = 'pass' FROM units"),
              std::vector<std::string>{"1"});

    BoardRecord plain = SomeBoard();
    ASSERT_TRUE(records->Record(plain, error)) << error.why;
    EXPECT_EQ(Query(path, "SELECT serial_number FROM units WHERE id = '" + plain.id + "'"),
              std::vector<std::string>{"NULL"});
}

TEST(Records, ASpoolGivesBackWhatIsNotSentYetAndForgetsWhatWas)
{
    TempDir dir;
    auto spool = Open(dir / "spool.db");
    std::vector<BoardRecord> written = {SomeBoard(1), SomeBoard(2), SomeBoard()};
    written[1].passed = false;
    written[1].error = "verify: Flash veryfing... Failed.";
    RecordsError error;
    for (const BoardRecord& board : written) ASSERT_TRUE(spool->Record(board, error)) << error.why;
    EXPECT_EQ(spool->UnsentCount(), 3u);

    std::string why;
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
    EXPECT_EQ(spool->Count(), 3u);  // sent boards stay in the file
    EXPECT_EQ(spool->UnsentCount(), 2u);
}

TEST(Records, RefusedFilesAreLeftAsTheyWere)
{
    TempDir dir;
    const std::string ours = dir / "ours.db";
    Open(ours);
    const std::string newer = dir / "newer.db";
    Open(newer);
    Exec(newer, "UPDATE quillmar_schema SET version = " + std::to_string(sqlite_records::SchemaVersion + 1));
    // Quillmar's, but with a table dropped: none is made up again.
    const std::string noNumbers = dir / "no-numbers.db", noBoards = dir / "no-units.db";
    Open(noNumbers);
    Exec(noNumbers, "DROP TABLE serial_numbers");
    Open(noBoards);
    Exec(noBoards, "UPDATE quillmar_schema SET version = 1; DROP TABLE units");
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
        {noNumbers, "not a whole Quillmar records file: it lacks table serial_numbers"},
        {noBoards, "not a whole Quillmar records file: it lacks table units"},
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
    auto records = OpenRecordsFile(path, "bench-1", why);
    ASSERT_TRUE(records) << why;

    // Held while a board waits for its number: a refusal worth asking again, after no longer
    // than the board can wait.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    RecordsError error;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(records->TakeSerialNumber({.port = "/dev/ttyUSB0", .within = std::chrono::milliseconds(300)}, error));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2500));
    EXPECT_EQ(error.why, path + ": locked by another program");
    EXPECT_TRUE(error.passing);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(records->TakeSerialNumber({.port = "/dev/ttyUSB0"}, error), 0) << error.why;
}

TEST(Records, AnOlderFileIsBroughtUpToDateKeepingItsRows)
{
    TempDir dir;
    const std::string path = dir / "units.db";
    // A file as the first version left it, with a board in it.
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
    // Today's build brings it up: the boards of before have no job, those of now theirs.
    BoardRecord board = SomeBoard(41);
    board.jobName = "sensor rev C";
    board.jobSha256 = Sha256Hex({1});
    {
        auto records = Open(path);
        ASSERT_TRUE(records);
        EXPECT_EQ(Take(*records), 41);
        RecordsError error;
        ASSERT_TRUE(records->Record(board, error)) << error.why;
        std::string why;
        std::vector<BoardRecord> rows;
        ASSERT_TRUE(records->Unsent(10, rows, why)) << why;
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].jobName, board.jobName);
        EXPECT_EQ(rows[1].jobSha256, board.jobSha256);
    }
    EXPECT_EQ(Query(path, "SELECT version FROM quillmar_schema"),
              std::vector<std::string>{std::to_string(sqlite_records::SchemaVersion)});
    EXPECT_EQ(Query(path, "SELECT id || ':' || coalesce(job_name, '-') FROM units ORDER BY serial_number"),
              (std::vector<std::string>{"old:-", board.id + ":sensor rev C"}));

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

// A connection string in any of its forms never becomes a file's name, built with PostgreSQL or
// not, and its password is in no message.
TEST(Records, ConnectionStringsGoToTheServerStoreNeverToAFile)
{
    TempDir dir;
    const std::string socket = dir / "none";
    const std::string forms[] = {
        "postgres://station@/units?host=" + socket,
        "POSTGRESQL://station@/units?host=" + socket,
        "PostgreS://station@/units?host=" + socket,
        "host=" + socket + " user=line dbname=quillmar",
        "  dbname = quillmar host=" + socket,
        "service=quillmar-line",
        "HOST=" + socket + " dbname=quillmar",
        "host=" + socket + " password=Sekr1t dbname=q",
        "host=" + socket + " sslpassword='Sekr1t' dbname=q",
        "postgresql://line:Sek@r1t@/q?host=" + socket,
        "postgresql://line:Sekr1t@/q?host=" + socket + "&PassWord=Sekr1t",
        "host=" + socket + " bogus=1",
    };
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        ASSERT_TRUE(postgres_records::IsConnectionString(form));
        std::string why;
        const std::filesystem::path here = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
        EXPECT_FALSE(OpenRecords(form, "bench-1", why));
        std::filesystem::current_path(here);
        EXPECT_TRUE(why.starts_with("records ")) << why;
        if (!postgres_records::Available()) {
            EXPECT_TRUE(why.ends_with(": PostgreSQL records are not in this build")) << why;
        }
        for (const char* secret : {"Sek", "r1t"}) EXPECT_EQ(why.find(secret), std::string::npos) << why;
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "a connection string became a file";
    }
    for (const char* file : {"units.db", "records/units.sqlite", "PostgreSQL.db", "a=b.db", "postgresql:/x"})
        EXPECT_FALSE(postgres_records::IsConnectionString(file)) << file;
}

// Where a records file is: a local directory is fine.
TEST(Records, AFileOnALocalDiskIsKeptThere)
{
    TempDir dir;
    EXPECT_EQ(NetworkShare(dir / "units.db"), "");
    EXPECT_EQ(NetworkShare(dir.Path().string()), "");
}
