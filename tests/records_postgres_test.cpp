// SPDX-License-Identifier: MIT
// The records on a real PostgreSQL server that the test starts itself.
#include "records/RecordsPostgres.h"
#include "records/RecordsSchema.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/PostgresSuite.h"
#include "support/Process.h"
#include "support/RecordsFixtures.h"

namespace quillmar {
namespace {

using test::SomeBoard;

TEST(PostgresUri, PasswordIsLeftOut)
{
    struct Case {
        const char* given;
        const char* shown;
        bool holds = true;  // a password
    } cases[] = {
        {"postgresql://line:secret@db.example/quillmar", "postgresql://line@db.example/quillmar"},
        {"postgres://line:secret@db.example:5433/q?sslmode=require",
         "postgres://line@db.example:5433/q?sslmode=require"},
        {"POSTGRESQL://line:secret@db.example/q", "POSTGRESQL://line@db.example/q"},
        {"postgresql://:secret@db.example/q", "postgresql://db.example/q"},
        {"postgresql://line:se%40cret@db/q", "postgresql://line@db/q"},
        // As typed, not percent-encoded: all of the password goes, whatever libpq makes of it.
        {"postgresql://line:hun@secret@db/q", "postgresql://line@db/q"},
        {"postgresql://line:se:cr/et@db/q", "postgresql://line@db/q"},
        {"postgresql://line@h1:5432,h2:5433/q?password=secret&connect_timeout=3",
         "postgresql://line@h1:5432,h2:5433/q?connect_timeout=3"},
        {"postgresql:///quillmar?host=/run/postgresql&pass%77ord=secret",
         "postgresql:///quillmar?host=/run/postgresql"},
        {"postgresql:///quillmar?PassWord=secret&SSLPASSWORD=secret", "postgresql:///quillmar"},
        {"postgresql:///quillmar?sslkey=k&sslpassword=secret", "postgresql:///quillmar?sslkey=k"},
        {"postgresql://line@db.example/quillmar", "postgresql://line@db.example/quillmar", false},
        {"host=db.example dbname=quillmar password=secret user=line", "host=db.example dbname=quillmar user=line"},
        {"host=db PASSWORD=secret sslpassword=secret user=line", "host=db user=line"},
        {"host=db password = 'se cr\\'et' user=line", "host=db user=line"},
        {"dbname=postgresql://line:secret@db/q", "dbname='postgresql://line@db/q'"},
        {"host=db password='secret", "host=db ..."},
        {"password secret", "...", false},  // no connection string: a file's name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        std::string shown = postgres_records::WithoutPassword(c.given);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(shown.find("secret"), std::string::npos);
        EXPECT_EQ(shown.find("cr"), std::string::npos);
        EXPECT_EQ(postgres_records::HoldsPassword(c.given), c.holds);
    }
}

// Every form libpq reads goes to the server: each of its keywords, any scheme's case; and it
// is handed to libpq as libpq takes it.
TEST(PostgresUri, EveryFormLibpqReadsIsAConnectionString)
{
    PQconninfoOption* defaults = PQconndefaults();
    ASSERT_TRUE(defaults);
    for (auto* o = defaults; o->keyword; ++o) {
        SCOPED_TRACE(o->keyword);
        const std::string pair = std::string(o->keyword) + "=x";
        char* error = nullptr;
        PQconninfoOption* parsed = PQconninfoParse(pair.c_str(), &error);
        PQfreemem(error);
        if (parsed) {
            EXPECT_TRUE(postgres_records::IsConnectionString(pair));
        }
        PQconninfoFree(parsed);
    }
    PQconninfoFree(defaults);
    struct Case {
        const char* given;
        bool server;
    } cases[] = {
        {"postgresql://db/q", true},
        {"POSTGRES://db/q", true},
        {"Postgresql://db/q", true},
        {"host=db", true},
        {"  user = line", true},
        {"SERVICE=line", true},
        {"", true},
        {"  ", true},
        {"units.db", false},
        {"records=units.db", false},
        {"postgresql.db", false},
        {"./host=db", false},
        {"postgresql:/db", false},
    };
    for (const auto& c : cases) EXPECT_EQ(postgres_records::IsConnectionString(c.given), c.server) << c.given;
    EXPECT_EQ(postgres_records::ForLibpq("POSTGRESQL://Line@DB/Q"), "postgresql://Line@DB/Q");
    EXPECT_EQ(postgres_records::ForLibpq("host=DB"), "host=DB");
}

// Each test its own database on the suite's server.
class PostgresRecords : public test::PostgresSuite {
protected:
    void SetUp() override
    {
        PostgresSuite::SetUp();
        if (HasFatalFailure()) return;
        database_ = "t" + std::to_string(++databases_);
        ASSERT_TRUE(server_->Sql("CREATE DATABASE " + database_)) << server_->SqlError();
    }

    std::string Uri(const std::string& user = "postgres") const { return server_->Uri(database_, user); }
    std::string Query(const std::string& sql) { return server_->Query(sql, database_); }
    bool Sql(const std::string& sql) { return server_->Sql(sql, database_); }

    std::unique_ptr<Records> Open(const std::string& user = "postgres", const std::string& station = "bench-1")
    {
        std::string why;
        auto records = OpenRecords(Uri(user), station, why);
        EXPECT_TRUE(records) << why;
        return records;
    }

    // Role `name`, able to log in, once per server.
    void Role(const std::string& name)
    {
        ASSERT_TRUE(
            server_->Sql("DO $$BEGIN CREATE ROLE " + name + " LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END$$"))
            << server_->SqlError();
    }

    static inline int databases_ = 0;
    std::string database_;
};

std::optional<std::int64_t> Take(Records& records, std::int64_t start, RecordsError& error)
{
    return records.TakeSerialNumber({.start = start, .port = "/dev/ttyUSB0"}, error);
}

TEST_F(PostgresRecords, FirstUseMakesTheSchemaAndNumbersOnlyRise)
{
    auto records = Open();
    ASSERT_TRUE(records);
    EXPECT_EQ(records->Describe(), Uri());
    RecordsError error;
    struct Taking {
        std::int64_t start, expected;
    } takes[] = {{1, 1}, {1, 2}, {100, 100}, {5, 101}, {0, 102}};
    for (auto [start, expected] : takes) EXPECT_EQ(Take(*records, start, error), expected) << error.why;
    EXPECT_EQ(Query("SELECT version FROM quillmar_schema"), std::to_string(records_schema::SchemaVersion));
    // Every number taken is kept, with who took it and where.
    EXPECT_EQ(Query("SELECT string_agg(number || ' ' || station || ' ' || port, ', ' ORDER BY number) "
                    "FROM serial_numbers"),
              "1 bench-1 /dev/ttyUSB0, 2 bench-1 /dev/ttyUSB0, 100 bench-1 /dev/ttyUSB0, 101 bench-1 /dev/ttyUSB0, "
              "102 bench-1 /dev/ttyUSB0");

    BoardRecord board = SomeBoard(102);
    board.usbSerial = "A600";
    ASSERT_TRUE(records->Record(board, error)) << error.why;
    // A record already there is success, and stays one row.
    ASSERT_TRUE(records->Record(board, error)) << error.why;
    EXPECT_EQ(Query("SELECT count(*) FROM units"), "1");
    EXPECT_EQ(Query("SELECT usb_serial || coalesce(vid_pid, '-') || result || serial_number FROM units"),
              "A600-pass102");

    // A second station on the schema now there goes on from the same counter.
    auto again = Open("postgres", "bench-2");
    ASSERT_TRUE(again);
    EXPECT_EQ(Take(*again, 1, error), 103) << error.why;
    EXPECT_EQ(records->Pending(), 0u);
    EXPECT_FALSE(records->Waiting());

    // Looking takes nothing.
    EXPECT_EQ(records->NextSerialNumber({.start = 1}, error), 104) << error.why;
    EXPECT_EQ(records->NextSerialNumber({.start = 1}, error), 104) << error.why;
    EXPECT_EQ(Query("SELECT last_value FROM quillmar_serial_number"), "103");
}

// Two stations of one name on one machine would share one spool: the second is refused,
// naming the first; once the first has gone, a station of that name starts again.
TEST_F(PostgresRecords, OneStationOfANameOnAMachine)
{
    auto first = Open();
    ASSERT_TRUE(first);
    auto other = test::RunProcess(QUILLMAR_RECORDS_CLIENT_PATH, {Uri(), "bench-1", "1", "0"});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("records " + Uri()
                             + ": station \"bench-1\" is already running on this machine for this "
                               "database (pid "
                             + std::to_string(getpid())
                             + "); two of one name would share one spool: "
                               "give each its own --station-name"),
              std::string::npos)
        << other.err;
    EXPECT_EQ(Query("SELECT count(*) FROM serial_numbers"), "0");
    auto elsewhere = test::RunProcess(QUILLMAR_RECORDS_CLIENT_PATH, {Uri(), "bench-2", "1", "0"});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    first.reset();
    auto again = test::RunProcess(QUILLMAR_RECORDS_CLIENT_PATH, {Uri(), "bench-1", "1", "0"});
    EXPECT_EQ(again.status, 0) << again.err;
}

TEST_F(PostgresRecords, UnreachableServerIsRefusedWithHostAndReason)
{
    std::string why;
    std::string uri = "postgresql://line@/q?host=" + (state / "nowhere");
    EXPECT_FALSE(OpenRecords(uri, "bench-1", why));
    EXPECT_NE(why.find("records " + uri + ": cannot reach the database server at " + (state / "nowhere") + ": "),
              std::string::npos)
        << why;
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
}

// The numbers a client said it took ("took") or recorded ("recorded").
std::vector<std::int64_t> Numbers(const std::string& out, const std::string& word)
{
    std::vector<std::int64_t> numbers;
    for (const auto& line : test::Lines(out)) {
        if (line.starts_with(word + " ")) numbers.push_back(std::stoll(line.substr(word.size() + 1)));
    }
    return numbers;
}

// Stations at once, the second raising the counter past what the first takes meanwhile.
TEST_F(PostgresRecords, TwoStationsNeverShareANumber)
{
    struct Case {
        const char *boards, *holdMs, *secondStart;
    } cases[] = {{"4", "20", "1"}, {"40", "0", "30"}};
    int total = 0;
    std::set<std::int64_t> numbers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondStart);
        test::ChildProcess first(QUILLMAR_RECORDS_CLIENT_PATH, {Uri(), "bench-1", c.boards, c.holdMs, "1"});
        test::ChildProcess second(QUILLMAR_RECORDS_CLIENT_PATH, {Uri(), "bench-2", c.boards, c.holdMs, c.secondStart});
        for (auto* station : {&first, &second}) {
            auto result = station->Wait(std::chrono::seconds(60));
            ASSERT_EQ(result.status, 0) << result.err;
            auto recorded = Numbers(result.out, "recorded");
            EXPECT_EQ(recorded.size(), std::stoul(c.boards));
            for (auto n : recorded) EXPECT_TRUE(numbers.insert(n).second) << n << " given twice";
        }
        total += 2 * std::stoi(c.boards);
        EXPECT_EQ(Query("SELECT count(DISTINCT serial_number) || ' ' || count(*) FROM units"),
                  std::to_string(total) + " " + std::to_string(total));
    }
}

TEST_F(PostgresRecords, KilledStationsNumberIsNeverGivenAgain)
{
    ASSERT_TRUE(Open());  // the schema, before two processes race to make it
    test::ChildProcess killed(QUILLMAR_RECORDS_CLIENT_PATH, {Uri(), "bench-1", "100", "1500"});
    test::ChildProcess other(QUILLMAR_RECORDS_CLIENT_PATH, {Uri(), "bench-2", "6", "100"});
    // Mid-run: its second number is taken, its board not yet recorded.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Query("SELECT count(*) FROM units WHERE station = 'bench-1'") != "1"
           && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    killed.Signal(SIGKILL);
    auto gone = killed.Wait(std::chrono::seconds(10));
    auto taken = Numbers(gone.out, "took");
    ASSERT_GE(taken.size(), 2u) << gone.out;

    auto result = other.Wait(std::chrono::seconds(60));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Numbers(result.out, "recorded").size(), 6u);

    // The number of the killed board's run has no row, yet is kept as taken and never given again.
    std::set<std::int64_t> given(taken.begin(), taken.end());
    for (auto n : Numbers(result.out, "took")) EXPECT_TRUE(given.insert(n).second) << n;
    const std::string cutOff = std::to_string(taken.back());
    EXPECT_EQ(Query("SELECT count(*) FROM units WHERE serial_number = " + cutOff), "0");
    EXPECT_EQ(Query("SELECT station FROM serial_numbers WHERE number = " + cutOff), "bench-1");
    auto next = test::RunProcess(QUILLMAR_RECORDS_CLIENT_PATH, {Uri(), "bench-1", "3", "0"});
    ASSERT_EQ(next.status, 0) << next.err;
    for (auto n : Numbers(next.out, "took")) EXPECT_GT(n, *given.rbegin());
}

// A counter set back (a restored backup, an administrator's setval) meets numbers already
// taken: each is passed over, never given twice.
TEST_F(PostgresRecords, ANumberTakenBeforeIsPassedOverWhateverTheCounterSays)
{
    auto records = Open();
    ASSERT_TRUE(records);
    RecordsError error;
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(Take(*records, 10, error)) << error.why;
    ASSERT_TRUE(Sql("SELECT setval('quillmar_serial_number', 11)")) << server_->SqlError();
    EXPECT_EQ(Take(*records, 10, error), 15) << error.why;
    EXPECT_EQ(Query("SELECT count(*) || ' ' || count(DISTINCT number) || ' ' || max(number) FROM serial_numbers"),
              "6 6 15");
}

TEST_F(PostgresRecords, ServerAwayMidShiftBoardsAreRecordedOnceWhenItIsBack)
{
    auto records = Open();
    ASSERT_TRUE(records);
    RecordsError error;
    auto first = Take(*records, 1, error);
    auto second = Take(*records, 1, error);
    ASSERT_TRUE(first && second) << error.why;

    server_->Stop();
    // The boards under way finish: their rows wait in the spool, at once.
    BoardRecord a = SomeBoard(first), b = SomeBoard(second);
    ASSERT_TRUE(records->Record(a, error)) << error.why;
    ASSERT_TRUE(records->Record(b, error)) << error.why;
    EXPECT_EQ(records->Pending(), 2u);
    EXPECT_TRUE(records->Waiting());
    // No new board starts while no number can be taken; asking again may help.
    EXPECT_FALSE(records->NextSerialNumber({.start = 1}, error));
    EXPECT_NE(error.why.find("cannot reach the database server"), std::string::npos) << error.why;
    EXPECT_TRUE(error.passing);
    EXPECT_FALSE(Take(*records, 1, error));
    EXPECT_TRUE(error.passing);
    records->Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(records->Pending(), 2u);

    ASSERT_TRUE(server_->Start()) << server_->Error();
    records->Flush();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((records->Pending() > 0 || records->Waiting()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(records->Pending(), 0u);
    EXPECT_FALSE(records->Waiting());
    // One already on the server, sent again, is still one row.
    ASSERT_TRUE(records->Record(a, error)) << error.why;
    EXPECT_EQ(Query("SELECT count(*) FROM units"), "2");
    EXPECT_EQ(Take(*records, 1, error), *second + 1) << error.why;

    // A station that ends while the server is away sends its spool when next opened.
    server_->Stop();
    ASSERT_TRUE(records->Record(SomeBoard(std::nullopt), error)) << error.why;
    EXPECT_EQ(records->Pending(), 1u);
    records.reset();
    ASSERT_TRUE(server_->Start()) << server_->Error();
    ASSERT_TRUE(Open());
    EXPECT_EQ(Query("SELECT count(*) FROM units"), "3");
}

// The connection dropped mid-record, and no new one to be had: the row goes to the spool at
// once, and what the spool holds is what the station says is waiting.
TEST_F(PostgresRecords, AConnectionDroppedMidRecordIsSpooledAtOnce)
{
    Role("dropped");
    ASSERT_TRUE(Open());
    ASSERT_TRUE(
        Sql("GRANT SELECT, INSERT ON units TO dropped; GRANT INSERT ON serial_numbers TO dropped; "
            "GRANT USAGE ON SEQUENCE quillmar_serial_number TO dropped"))
        << server_->SqlError();
    auto records = Open("dropped");
    ASSERT_TRUE(records);
    ASSERT_TRUE(server_->Sql("REVOKE CONNECT ON DATABASE " + database_ + " FROM PUBLIC"));
    ASSERT_EQ(server_->Query("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = 'dropped'"),
              "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RecordsError error;
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(records->Record(SomeBoard(7), error)) << error.why;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_EQ(records->Pending(), 1u);

    // Counted from the spool: a row marked sent there by anyone is no longer waiting.
    std::string why;
    auto file = OpenRecordsFile(postgres_records::SpoolPath(Uri("dropped"), "bench-1"), "bench-1", why);
    ASSERT_TRUE(file) << why;
    std::vector<BoardRecord> unsent;
    ASSERT_TRUE(file->Unsent(10, unsent, why)) << why;
    ASSERT_EQ(unsent.size(), 1u);
    ASSERT_TRUE(file->Forget(unsent.front().id, why)) << why;
    EXPECT_EQ(records->Pending(), 0u);
    ASSERT_TRUE(server_->Sql("GRANT CONNECT ON DATABASE " + database_ + " TO PUBLIC"));
}

// A schema that is not Quillmar's, or is missing part of it, is refused naming what is wrong,
// and left as it was.
TEST_F(PostgresRecords, ASchemaNotWhollyQuillmarsIsRefusedAndLeftAlone)
{
    const std::string objects =
        "SELECT string_agg(relname, ' ' ORDER BY relname) FROM pg_class WHERE relnamespace = 'public'::regnamespace "
        "AND relkind IN ('r', 'S')";
    struct Case {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"CREATE TABLE units (id TEXT PRIMARY KEY, started_at TEXT, station TEXT)",
         "not a Quillmar records database: it has table units but no table quillmar_schema"},
        {"UPDATE quillmar_schema SET version = 4", "its schema is version 4, newer than this tool's 3"},
        {"DROP TABLE serial_numbers", "the database lacks table serial_numbers (its schema is version 3)"},
        {"DROP TABLE units", "the database lacks table units (its schema is version 3)"},
        {"DROP TABLE units; UPDATE quillmar_schema SET version = 1",
         "the database lacks table units (its schema is version 1)"},
        {"ALTER TABLE units DROP COLUMN port",
         "table units is not a Quillmar records table: it lacks column units.port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_TRUE(Sql(
            "DROP TABLE IF EXISTS units; DROP TABLE IF EXISTS quillmar_schema; DROP TABLE IF EXISTS serial_numbers; "
            "DROP SEQUENCE IF EXISTS quillmar_serial_number"));
        if (!std::string(c.sql).starts_with("CREATE")) {
            ASSERT_TRUE(Open());
        }
        ASSERT_TRUE(Sql(c.sql)) << server_->SqlError();
        const std::string before = Query(objects);
        std::string why;
        EXPECT_FALSE(OpenRecords(Uri(), "bench-1", why));
        EXPECT_NE(why.find(c.expected), std::string::npos) << why;
        EXPECT_EQ(Query(objects), before);
    }
}

// The administrator's SQL from docs/station.md, and a station's role with only its grants.
constexpr const char* kAdministratorSql = R"sql(
CREATE TABLE quillmar_schema (version INTEGER NOT NULL);
INSERT INTO quillmar_schema (version) VALUES (3);
GRANT SELECT ON quillmar_schema TO PUBLIC;
CREATE TABLE serial_numbers (
  number   BIGINT PRIMARY KEY,
  taken_at TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL);
CREATE TABLE units (
  id TEXT PRIMARY KEY,
  started_at TEXT NOT NULL, finished_at TEXT NOT NULL,
  station TEXT NOT NULL, port TEXT NOT NULL, usb_serial TEXT, vid_pid TEXT,
  flash_file TEXT, flash_sha256 TEXT, eeprom_file TEXT, eeprom_sha256 TEXT,
  serial_number BIGINT, result TEXT NOT NULL CHECK (result IN ('pass','fail')),
  error TEXT, attempts INTEGER NOT NULL, duration_ms BIGINT NOT NULL, tool_version TEXT NOT NULL,
  job_name TEXT, job_sha256 TEXT);
CREATE SEQUENCE quillmar_serial_number AS BIGINT MINVALUE 0 START WITH 0;
GRANT SELECT, INSERT ON units TO line;
GRANT INSERT ON serial_numbers TO line;
GRANT USAGE ON SEQUENCE quillmar_serial_number TO line;
)sql";

TEST_F(PostgresRecords, RoleWithoutRightsIsToldWhatIsMissing)
{
    Role("line");
    std::string why;
    EXPECT_FALSE(OpenRecords(Uri("line"), "bench-1", why));
    for (const char* word :
         {"table quillmar_schema", "table serial_numbers", "table units", "sequence quillmar_serial_number",
          "role \"line\" may not create them in schema \"public\""})
        EXPECT_NE(why.find(word), std::string::npos) << why;

    ASSERT_TRUE(Sql(kAdministratorSql)) << server_->SqlError();
    ASSERT_TRUE(
        Sql("REVOKE INSERT ON units FROM line; REVOKE INSERT ON serial_numbers FROM line; "
            "REVOKE USAGE ON SEQUENCE quillmar_serial_number FROM line"));
    EXPECT_FALSE(OpenRecords(Uri("line"), "bench-1", why));
    EXPECT_NE(why.find("role \"line\" lacks INSERT on table units, INSERT on table serial_numbers, USAGE on sequence "
                       "quillmar_serial_number"),
              std::string::npos)
        << why;
    ASSERT_TRUE(
        Sql("GRANT INSERT ON units TO line; GRANT INSERT ON serial_numbers TO line; "
            "GRANT USAGE ON SEQUENCE quillmar_serial_number TO line"));

    // The version is every role's to read; without it no station starts.
    ASSERT_TRUE(Sql("REVOKE SELECT ON quillmar_schema FROM PUBLIC"));
    EXPECT_FALSE(OpenRecords(Uri("line"), "bench-1", why));
    EXPECT_NE(why.find("role \"line\" may not read the records version (SELECT on table quillmar_schema)"),
              std::string::npos)
        << why;
    ASSERT_TRUE(Sql("GRANT SELECT ON quillmar_schema TO PUBLIC"));

    // With just its grants the station works: numbers step up to a near start; a far one is the
    // administrator's to set, refused before a number is taken, and never asked again.
    auto records = Open("line");
    ASSERT_TRUE(records);
    RecordsError error;
    EXPECT_EQ(Take(*records, 1, error), 1) << error.why;
    EXPECT_EQ(Take(*records, 500, error), 500) << error.why;
    for (bool take : {false, true}) {
        SCOPED_TRACE(take ? "take" : "look");
        const SerialAsk far{.start = 1000000};
        EXPECT_FALSE(take ? records->TakeSerialNumber(far, error) : records->NextSerialNumber(far, error));
        EXPECT_NE(error.why.find("the administrator raises it: SELECT setval('quillmar_serial_number', 999999); (the "
                                 "next number is then 1000000)"),
                  std::string::npos)
            << error.why;
        EXPECT_FALSE(error.passing);
        EXPECT_EQ(Query("SELECT last_value FROM quillmar_serial_number"), "500");
    }
    EXPECT_FALSE(records->Waiting());
    // The administrator's line, as given, is enough.
    ASSERT_TRUE(Sql("SELECT setval('quillmar_serial_number', 999999)"));
    EXPECT_EQ(records->NextSerialNumber({.start = 1000000}, error), 1000000) << error.why;
    EXPECT_EQ(Take(*records, 1000000, error), 1000000) << error.why;

    // A right taken away mid-shift is a refusal that does not clear by itself.
    ASSERT_TRUE(Sql("REVOKE INSERT ON serial_numbers FROM line"));
    EXPECT_FALSE(Take(*records, 1, error));
    EXPECT_FALSE(error.passing) << error.why;

    // A newer schema stops this station, though its role has only its grants.
    records.reset();
    ASSERT_TRUE(Sql("GRANT INSERT ON serial_numbers TO line; UPDATE quillmar_schema SET version = 4"));
    EXPECT_FALSE(OpenRecords(Uri("line"), "bench-1", why));
    EXPECT_NE(why.find("its schema is version 4, newer than this tool's 3"), std::string::npos) << why;
}

// A database of the first version, as its administrator's SQL made it then.
constexpr const char* kFirstVersionSql = R"sql(
CREATE TABLE quillmar_schema (version INTEGER NOT NULL);
INSERT INTO quillmar_schema (version) VALUES (1);
CREATE TABLE units (
  id TEXT PRIMARY KEY,
  started_at TEXT NOT NULL, finished_at TEXT NOT NULL,
  station TEXT NOT NULL, port TEXT NOT NULL, usb_serial TEXT, vid_pid TEXT,
  flash_file TEXT, flash_sha256 TEXT, eeprom_file TEXT, eeprom_sha256 TEXT,
  serial_number BIGINT, result TEXT NOT NULL CHECK (result IN ('pass','fail')),
  error TEXT, attempts INTEGER NOT NULL, duration_ms BIGINT NOT NULL, tool_version TEXT NOT NULL);
CREATE SEQUENCE quillmar_serial_number AS BIGINT MINVALUE 0 START WITH 0;
GRANT SELECT, INSERT ON units TO line;
GRANT USAGE ON SEQUENCE quillmar_serial_number TO line;
)sql";

// The upgrades, in one transaction: the numbers the boards hold are kept as taken, the version is
// every role's to read, each role that records boards may keep numbers, the boards of before have
// no job; a role that may not upgrade is told.
TEST_F(PostgresRecords, AnOlderDatabaseIsBroughtUpToDateKeepingItsRows)
{
    Role("line");
    ASSERT_TRUE(Sql(kFirstVersionSql)) << server_->SqlError();
    ASSERT_TRUE(Sql("SELECT setval('quillmar_serial_number', 12)"));
    // The numbers its boards hold, one of them, as the counter's crash could do, twice.
    for (int number : {10, 11, 11, 12}) {
        BoardRecord board = SomeBoard(number);
        ASSERT_TRUE(Sql("INSERT INTO units VALUES ('" + board.id + "', '2026-01-0" + std::to_string(number % 10)
                        + "', 'x', 'bench-1', 'p', NULL, NULL, NULL, "
                          "NULL, NULL, NULL, "
                        + std::to_string(number) + ", 'pass', NULL, 1, 1, 'v1')"))
            << server_->SqlError();
    }
    // Whether or not it may read the version, a station's role is told the upgrade is the administrator's.
    for (const char* grant : {"SELECT 1", "GRANT SELECT ON quillmar_schema TO line"}) {
        SCOPED_TRACE(grant);
        ASSERT_TRUE(Sql(grant));
        std::string why;
        EXPECT_FALSE(OpenRecords(Uri("line"), "bench-1", why));
        EXPECT_NE(why.find("role \"line\" may not bring it up to 3"), std::string::npos) << why;
        EXPECT_NE(why.find("; the administrator upgrades it (docs/station.md: Upgrading a server)"), std::string::npos)
            << why;
    }
    EXPECT_EQ(Query("SELECT version FROM quillmar_schema"), "1");

    ASSERT_TRUE(Open("postgres", "owner"));
    EXPECT_EQ(Query("SELECT version FROM quillmar_schema"), "3");
    EXPECT_EQ(Query("SELECT string_agg(number::text, ' ' ORDER BY number) FROM serial_numbers"), "10 11 12");
    EXPECT_EQ(Query("SELECT has_table_privilege('line', 'serial_numbers', 'INSERT') AND "
                    "has_table_privilege('public', 'quillmar_schema', 'SELECT')"),
              "t");
    auto records = Open("line");
    ASSERT_TRUE(records);
    RecordsError error;
    EXPECT_EQ(Take(*records, 1, error), 13) << error.why;
    BoardRecord board = SomeBoard(13);
    board.jobName = "sensor rev C";
    board.jobSha256 = std::string(64, 'c');
    ASSERT_TRUE(records->Record(board, error)) << error.why;
    EXPECT_EQ(Query("SELECT count(*) FILTER (WHERE job_name IS NULL) || ' ' || "
                    "string_agg(job_name, '') FILTER (WHERE job_sha256 = '"
                    + board.jobSha256 + "') FROM units"),
              "4 sensor rev C");

    // A version's number without the columns it stands for is named, not taken for a stranger's table.
    records.reset();
    ASSERT_TRUE(Sql("ALTER TABLE units DROP COLUMN job_name, DROP COLUMN job_sha256"));
    std::string why;
    EXPECT_FALSE(OpenRecords(Uri("line"), "bench-1", why));
    EXPECT_NE(why.find("table units is from an older Quillmar: it lacks column units.job_name, column "
                       "units.job_sha256; the administrator brings it up to version 3"),
              std::string::npos)
        << why;
}

// The password reaches libpq only its own ways; one given in the connection string in any form
// is refused and shown nowhere, and nothing libpq says of a string it cannot read is shown.
TEST_F(PostgresRecords, PasswordInTheConnectionStringIsInNoOutput)
{
    ASSERT_TRUE(
        server_->Sql("DO $$BEGIN CREATE ROLE pwuser LOGIN PASSWORD 'Sup3rSecret'; "
                     "EXCEPTION WHEN duplicate_object THEN NULL; END$$"))
        << server_->SqlError();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(
        Sql("GRANT SELECT, INSERT ON units TO pwuser; GRANT INSERT ON serial_numbers TO pwuser; "
            "GRANT USAGE ON SEQUENCE quillmar_serial_number TO pwuser"));
    std::string socket = Uri().substr(Uri().find("host=") + 5);
    socket = socket.substr(0, socket.find('&'));
    std::string bare = "postgresql://pwuser@/" + database_ + "?host=" + socket;
    std::string pairs = "host=" + socket + " user=pwuser dbname=" + database_;
    std::string passfile = state / "pgpass";
    test::WriteFile(passfile, test::Bytes("*:*:*:pwuser:Sup3rSecret\n"));
    chmod(passfile.c_str(), 0600);
    const std::string refused = "a password is not taken from the command line";
    struct Case {
        std::string conninfo, environment, expected;
        int status;
    } cases[] = {
        {bare, "PGPASSWORD=Sup3rSecret", "open " + bare, 0},
        {bare, "PGPASSFILE=" + passfile, "open " + bare, 0},
        {pairs, "PGPASSWORD=Sup3rSecret", "open " + pairs, 0},
        {"POSTGRESQL://pwuser@/" + database_ + "?host=" + socket, "PGPASSWORD=Sup3rSecret", "open POSTGRESQL://", 0},
        {bare, "PGPASSWORD=Sup3rSecreT", "password authentication failed for user \"pwuser\"", 1},
        {"postgresql://pwuser:Sup3rSecret@/" + database_ + "?host=" + socket, "PGPASSWORD", refused, 1},
        {"postgresql://pwuser:Sup3r@Secret@/" + database_ + "?host=" + socket, "PGPASSWORD", refused, 1},
        {"PostgreSQL://pwuser:Sup3rSecret@/" + database_ + "?host=" + socket, "PGPASSWORD", refused, 1},
        {bare + "&password=Sup3rSecret", "PGPASSWORD", refused, 1},
        {bare + "&sslpassword=Sup3rSecret", "PGPASSWORD", refused, 1},
        {pairs + " password=Sup3rSecret", "PGPASSWORD", refused, 1},
        {pairs + " sslpassword='Sup3rSecret'", "PGPASSWORD", refused, 1},
        {pairs + " PASSWORD=Sup3rSecret", "PGPASSWORD", refused, 1},
        {"postgresql://pwuser:Sup3rSecret%zz@/" + database_ + "?host=" + socket, "PGPASSWORD", refused, 1},
        {"host=" + socket + " bogus=1", "PGPASSWORD", "libpq cannot read this connection string", 1},
        {"postgresql://pwuser@/" + database_ + "?host=" + socket + "&bogus%zz", "PGPASSWORD",
         "libpq cannot read this connection string", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conninfo + " " + c.environment);
        test::ProcessSetting setting;
        setting.environment = {"PGPASSWORD", "PGPASSFILE=" + (state / "none"), c.environment};
        test::ChildProcess client(QUILLMAR_RECORDS_CLIENT_PATH, {c.conninfo, "pw", "1", "0"}, setting);
        auto result = client.Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE((result.out + result.err).find(c.expected), std::string::npos) << result.out << result.err;
        // libpq's own words on a string it cannot read ("invalid ...") may quote all of it.
        for (const char* secret : {"Sup3r", "Secre", "invalid"})
            EXPECT_EQ((result.out + result.err).find(secret), std::string::npos) << result.out << result.err;
    }
}

// The server crashes after a board took its number. A server WAL-logs a sequence only every so
// many values, and only a transaction that writes flushes the WAL at its commit; when the last
// logged nextval was rolled back, what came after it lived only in memory. The server's own
// settings keep anything from flushing the WAL behind a commit's back: the WAL writer waits its
// longest, 10 s, and nothing vacuums, so each trial is over well within that.
class PostgresCrash : public test::PostgresSuite {
protected:
    static void SetUpTestSuite() { server_ = new test::PostgresServer({"wal_writer_delay=10s", "autovacuum=off"}); }
};

TEST_F(PostgresCrash, TheCounterNeverGoesBackAfterTheServerCrashes)
{
    ASSERT_TRUE(server_->Sql("CREATE DATABASE crash")) << server_->SqlError();
    const std::string uri = server_->Uri("crash");
    auto first = test::RunProcess(QUILLMAR_RECORDS_CLIENT_PATH, {uri, "bench-1", "1", "0"});
    ASSERT_EQ(first.status, 0) << first.err;
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // A checkpoint, so that the next nextval is one that logs; it is rolled back.
        ASSERT_TRUE(server_->Sql("CHECKPOINT", "crash")) << server_->SqlError();
        const auto rolledBack = std::chrono::steady_clock::now();
        ASSERT_TRUE(server_->Sql("BEGIN; SELECT nextval('quillmar_serial_number') FROM generate_series(1, 3); ROLLBACK",
                                 "crash"))
            << server_->SqlError();
        // A board takes its number and shows it; the station is killed mid-run.
        test::ChildProcess station(QUILLMAR_RECORDS_CLIENT_PATH, {uri, "bench-1", "1", "60000"});
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Numbers(station.OutputSoFar(), "took").empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        station.Signal(SIGKILL);
        const auto killed = station.Wait(std::chrono::seconds(10));
        const auto shown = Numbers(killed.out, "took");
        ASSERT_EQ(shown.size(), 1u) << killed.out << killed.err;
        ASSERT_TRUE(server_->Crash()) << server_->Error();
        // Any later, and the WAL writer may have written what the test is about.
        ASSERT_LT(std::chrono::steady_clock::now() - rolledBack, std::chrono::seconds(8));
        ASSERT_TRUE(server_->Start()) << server_->Error();

        auto next = test::RunProcess(QUILLMAR_RECORDS_CLIENT_PATH, {uri, "bench-1", "1", "0"});
        ASSERT_EQ(next.status, 0) << next.err;
        const auto after = Numbers(next.out, "took");
        ASSERT_EQ(after.size(), 1u) << next.out;
        EXPECT_GT(after.front(), shown.front()) << "the number shown before the crash is given again";
    }
}

}  // namespace
}  // namespace quillmar
