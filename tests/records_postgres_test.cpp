// SPDX-License-Identifier: MIT
// The records on a real PostgreSQL server that the test starts itself.
#include "records/RecordsPostgres.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "support/PostgresSuite.h"
#include "support/Process.h"
#include "support/RecordsFixtures.h"

namespace quillmar {
namespace {

using test::Unit;

TEST(PostgresUri, PasswordIsLeftOut)
{
    struct Case {
        const char* given;
        const char* shown;
    } cases[] = {
        {"postgresql://line:secret@db.example/quillmar", "postgresql://line@db.example/quillmar"},
        {"postgres://line:secret@db.example:5433/q?sslmode=require",
         "postgres://line@db.example:5433/q?sslmode=require"},
        {"postgresql://:secret@db.example/q", "postgresql://db.example/q"},
        {"postgresql://line:se%40cret@db/q", "postgresql://line@db/q"},
        {"postgresql://line@h1:5432,h2:5433/q?password=secret&connect_timeout=3",
         "postgresql://line@h1:5432,h2:5433/q?connect_timeout=3"},
        {"postgresql:///quillmar?host=/run/postgresql&pass%77ord=secret",
         "postgresql:///quillmar?host=/run/postgresql"},
        {"postgresql:///quillmar?password=secret", "postgresql:///quillmar"},
        {"postgresql://line@db.example/quillmar", "postgresql://line@db.example/quillmar"},
        {"host=db.example dbname=quillmar password=secret user=line", "host=db.example dbname=quillmar user=line"},
        {"host=db password = 'se cr\\'et' user=line", "host=db user=line"},
        {"dbname=postgresql://line:secret@db/q", "dbname='postgresql://line@db/q'"},
        {"host=db password='secret", "host=db ..."},
        {"password secret", "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        std::string shown = postgres_records::WithoutPassword(c.given);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(shown.find("secret"), std::string::npos);
        EXPECT_EQ(shown.find("cr"), std::string::npos);
    }
    EXPECT_TRUE(postgres_records::IsUri("postgres://db/q"));
    EXPECT_FALSE(postgres_records::IsUri("records.sqlite"));
    EXPECT_FALSE(postgres_records::IsUri("PostgreSQL.db"));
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

    std::unique_ptr<Records> Open(const std::string& user = "postgres")
    {
        std::string why;
        auto records = OpenRecords(Uri(user), "bench-1", why);
        EXPECT_TRUE(records) << why;
        return records;
    }

    static inline int databases_ = 0;
    std::string database_;
};

TEST_F(PostgresRecords, FirstUseMakesTheSchemaAndNumbersOnlyRise)
{
    auto records = Open();
    ASSERT_TRUE(records);
    EXPECT_EQ(records->Describe(), Uri());
    std::string why;
    struct Take {
        std::int64_t start, expected;
    } takes[] = {{1, 1}, {1, 2}, {100, 100}, {5, 101}, {0, 102}};
    for (auto [start, expected] : takes) EXPECT_EQ(records->TakeSerialNumber(start, "p", why), expected) << why;
    EXPECT_EQ(Query("SELECT version FROM quillmar_schema"), std::to_string(postgres_records::SchemaVersion));

    BoardRecord unit = Unit(102);
    unit.usbSerial = "A600";
    ASSERT_TRUE(records->Record(unit, why)) << why;
    // A record already there is success, and stays one row.
    ASSERT_TRUE(records->Record(unit, why)) << why;
    EXPECT_EQ(Query("SELECT count(*) FROM units"), "1");
    EXPECT_EQ(Query("SELECT usb_serial || coalesce(vid_pid, '-') || result || serial_number FROM units"),
              "A600-pass102");

    // A second store on the schema now there goes on from the same counter.
    auto again = Open();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->TakeSerialNumber(1, "p", why), 103) << why;
    EXPECT_EQ(records->Pending(), 0u);
    EXPECT_FALSE(records->Waiting());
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
        const char *units, *holdMs, *secondStart;
    } cases[] = {{"4", "20", "1"}, {"40", "0", "30"}};
    int total = 0;
    std::set<std::int64_t> numbers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondStart);
        test::ChildProcess first(QUILLMAR_RECORDS_CLIENT_PATH, {Uri(), "bench-1", c.units, c.holdMs, "1"});
        test::ChildProcess second(QUILLMAR_RECORDS_CLIENT_PATH, {Uri(), "bench-2", c.units, c.holdMs, c.secondStart});
        for (auto* station : {&first, &second}) {
            auto result = station->Wait(std::chrono::seconds(60));
            ASSERT_EQ(result.status, 0) << result.err;
            auto recorded = Numbers(result.out, "recorded");
            EXPECT_EQ(recorded.size(), std::stoul(c.units));
            for (auto n : recorded) EXPECT_TRUE(numbers.insert(n).second) << n << " given twice";
        }
        total += 2 * std::stoi(c.units);
        EXPECT_EQ(Query("SELECT count(DISTINCT serial_number) || ' ' || count(*) FROM units"),
                  std::to_string(total) + " " + std::to_string(total));
    }
}

TEST_F(PostgresRecords, KilledStationsNumberIsNeverGivenAgain)
{
    ASSERT_TRUE(Open());  // the schema, before two processes race to make it
    test::ChildProcess killed(QUILLMAR_RECORDS_CLIENT_PATH, {Uri(), "bench-1", "100", "1500"});
    test::ChildProcess other(QUILLMAR_RECORDS_CLIENT_PATH, {Uri(), "bench-2", "6", "100"});
    // Mid-unit: its second number is taken, its unit not yet recorded.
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

    // The number in the killed unit has no row, yet is never given again.
    std::set<std::int64_t> given(taken.begin(), taken.end());
    for (auto n : Numbers(result.out, "took")) EXPECT_TRUE(given.insert(n).second) << n;
    EXPECT_EQ(Query("SELECT count(*) FROM units WHERE serial_number = " + std::to_string(taken.back())), "0");
    auto next = test::RunProcess(QUILLMAR_RECORDS_CLIENT_PATH, {Uri(), "bench-1", "3", "0"});
    ASSERT_EQ(next.status, 0) << next.err;
    for (auto n : Numbers(next.out, "took")) EXPECT_GT(n, *given.rbegin());
}

TEST_F(PostgresRecords, ServerAwayMidShiftUnitsAreRecordedOnceWhenItIsBack)
{
    auto records = Open();
    ASSERT_TRUE(records);
    std::string why;
    auto first = records->TakeSerialNumber(1, "p", why);
    auto second = records->TakeSerialNumber(1, "p", why);
    ASSERT_TRUE(first && second) << why;

    server_->Stop();
    // The units under way finish: their rows wait in the spool.
    BoardRecord a = Unit(first), b = Unit(second);
    ASSERT_TRUE(records->Record(a, why)) << why;
    ASSERT_TRUE(records->Record(b, why)) << why;
    EXPECT_EQ(records->Pending(), 2u);
    EXPECT_TRUE(records->Waiting());
    // No new unit starts while no number can be taken.
    EXPECT_FALSE(records->TakeSerialNumber(1, "p", why));
    EXPECT_NE(why.find("cannot reach the database server"), std::string::npos) << why;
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
    ASSERT_TRUE(records->Record(a, why)) << why;
    EXPECT_EQ(Query("SELECT count(*) FROM units"), "2");
    EXPECT_EQ(records->TakeSerialNumber(1, "p", why), *second + 1) << why;

    // A station that ends while the server is away sends its spool when next opened.
    server_->Stop();
    ASSERT_TRUE(records->Record(Unit(std::nullopt), why)) << why;
    EXPECT_EQ(records->Pending(), 1u);
    records.reset();
    ASSERT_TRUE(server_->Start()) << server_->Error();
    ASSERT_TRUE(Open());
    EXPECT_EQ(Query("SELECT count(*) FROM units"), "3");
}

// A schema made by hand that is not Quillmar's is refused, naming what is wrong.
TEST_F(PostgresRecords, ASchemaNotQuillmarsIsRefused)
{
    struct Case {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"CREATE TABLE units (id TEXT PRIMARY KEY, started_at TEXT, station TEXT)",
         "table units is not a Quillmar records table: it lacks column units.finished_at, column units.port"},
        {"UPDATE quillmar_schema SET version = 4", "its schema is version 4, newer than this tool's 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_TRUE(
            Sql("DROP TABLE IF EXISTS units; DROP TABLE IF EXISTS quillmar_schema; "
                "DROP SEQUENCE IF EXISTS quillmar_serial_number"));
        if (std::string(c.sql).starts_with("UPDATE")) {
            ASSERT_TRUE(Open());
        }
        ASSERT_TRUE(Sql(c.sql)) << server_->SqlError();
        std::string why;
        EXPECT_FALSE(OpenRecords(Uri(), "bench-1", why));
        EXPECT_NE(why.find(c.expected), std::string::npos) << why;
    }
}

// The administrator's SQL from docs/station.md, and a station's role with only its grants.
constexpr const char* kAdministratorSql = R"sql(
CREATE TABLE quillmar_schema (version INTEGER NOT NULL);
INSERT INTO quillmar_schema (version) VALUES (3);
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
GRANT USAGE ON SEQUENCE quillmar_serial_number TO line;
)sql";

TEST_F(PostgresRecords, RoleWithoutRightsIsToldWhatIsMissing)
{
    ASSERT_TRUE(server_->Sql("DO $$BEGIN CREATE ROLE line LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END$$"))
        << server_->SqlError();
    std::string why;
    EXPECT_FALSE(OpenRecords(Uri("line"), "bench-1", why));
    for (const char* word : {"table quillmar_schema", "table units", "sequence quillmar_serial_number",
                             "role \"line\" may not create them in schema \"public\""})
        EXPECT_NE(why.find(word), std::string::npos) << why;

    ASSERT_TRUE(Sql(kAdministratorSql)) << server_->SqlError();
    ASSERT_TRUE(Sql("REVOKE INSERT ON units FROM line; REVOKE USAGE ON SEQUENCE quillmar_serial_number FROM line"));
    EXPECT_FALSE(OpenRecords(Uri("line"), "bench-1", why));
    EXPECT_NE(why.find("role \"line\" lacks INSERT on table units, USAGE on sequence quillmar_serial_number"),
              std::string::npos)
        << why;

    // With just its grants the station works: numbers step up to a near start, a far one is the
    // administrator's to set.
    ASSERT_TRUE(Sql("GRANT INSERT ON units TO line; GRANT USAGE ON SEQUENCE quillmar_serial_number TO line"));
    auto records = Open("line");
    ASSERT_TRUE(records);
    EXPECT_EQ(records->TakeSerialNumber(1, "p", why), 1) << why;
    EXPECT_EQ(records->TakeSerialNumber(500, "p", why), 500) << why;
    EXPECT_FALSE(records->TakeSerialNumber(1000000, "p", why));
    EXPECT_NE(why.find("SELECT setval('quillmar_serial_number', 1000000, false);"), std::string::npos) << why;
    EXPECT_FALSE(records->Waiting());
    // The refused take may have spent a number; a gap, never a number given twice.
    auto next = records->TakeSerialNumber(1, "p", why);
    ASSERT_TRUE(next) << why;
    EXPECT_GT(*next, 500);
}

// A database an older Quillmar made is brought up by a role that may alter its
// tables, keeping its rows; a station's role is told what the administrator runs.
TEST_F(PostgresRecords, AnOlderDatabaseIsBroughtUpKeepingItsRows)
{
    ASSERT_TRUE(server_->Sql("DO $$BEGIN CREATE ROLE line LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END$$"))
        << server_->SqlError();
    ASSERT_TRUE(Sql(R"sql(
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
INSERT INTO units VALUES ('old', '2026-01-05T08:00:00.000Z', '2026-01-05T08:00:09.000Z', 'bench-1',
  '/dev/ttyUSB0', NULL, NULL, 'fw.hex', NULL, NULL, NULL, 40, 'pass', NULL, 1, 9000, '0.9.0');
)sql")) << server_->SqlError();

    std::string why;
    EXPECT_FALSE(OpenRecords(Uri("line"), "bench-1", why));
    EXPECT_NE(why.find("table units is from an older Quillmar: it lacks column units.job_name, column "
                       "units.job_sha256; the administrator brings it up to version 3"),
              std::string::npos)
        << why;
    ASSERT_TRUE(Sql("GRANT SELECT ON quillmar_schema TO line"));
    EXPECT_FALSE(OpenRecords(Uri("line"), "bench-1", why));
    EXPECT_NE(why.find("its schema is version 1, older than this tool's 3, and cannot be brought up as role "
                       "\"line\" (ERROR:  must be owner of table units); the administrator runs: ALTER TABLE units "
                       "ADD COLUMN job_name TEXT; ALTER TABLE units ADD COLUMN job_sha256 TEXT; UPDATE "
                       "quillmar_schema SET version = 3;"),
              std::string::npos)
        << why;
    EXPECT_EQ(Query("SELECT version FROM quillmar_schema"), "1");

    // Its owner brings it up; then the station's role records units of a job.
    ASSERT_TRUE(Open());
    EXPECT_EQ(Query("SELECT version FROM quillmar_schema"), "3");
    auto records = Open("line");
    ASSERT_TRUE(records);
    BoardRecord unit = Unit(41);
    unit.jobName = "sensor rev C";
    unit.jobSha256 = std::string(64, 'c');
    ASSERT_TRUE(records->Record(unit, why)) << why;
    EXPECT_EQ(Query("SELECT string_agg(id || ':' || coalesce(job_name, '-') || ':' || coalesce(job_sha256, '-'), "
                    "' ' ORDER BY serial_number) FROM units"),
              "old:-:- " + unit.id + ":sensor rev C:" + unit.jobSha256);
}

// The password reaches libpq only its own ways; one given in the URI is refused and shown nowhere.
TEST_F(PostgresRecords, PasswordInTheUriIsInNoOutput)
{
    ASSERT_TRUE(
        server_->Sql("DO $$BEGIN CREATE ROLE pwuser LOGIN PASSWORD 'Sup3rSecret'; "
                     "EXCEPTION WHEN duplicate_object THEN NULL; END$$"))
        << server_->SqlError();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(
        Sql("GRANT SELECT, INSERT ON units TO pwuser; GRANT USAGE ON SEQUENCE quillmar_serial_number TO pwuser"));
    std::string socket = Uri().substr(Uri().find("host=") + 5);
    socket = socket.substr(0, socket.find('&'));
    std::string bare = "postgresql://pwuser@/" + database_ + "?host=" + socket;
    std::string passfile = state / "pgpass";
    test::WriteFile(passfile, test::Bytes("*:*:*:pwuser:Sup3rSecret\n"));
    chmod(passfile.c_str(), 0600);
    struct Case {
        std::string uri, environment, expected;
        int status;
    } cases[] = {
        {bare, "PGPASSWORD=Sup3rSecret", "open " + bare, 0},
        {bare, "PGPASSFILE=" + passfile, "open " + bare, 0},
        {bare, "PGPASSWORD=Sup3rSecreT", "password authentication failed for user \"pwuser\"", 1},
        {"postgresql://pwuser:Sup3rSecret@/" + database_ + "?host=" + socket, "PGPASSWORD", "give it in PGPASSWORD", 1},
        {bare + "&password=Sup3rSecret", "PGPASSWORD", "give it in PGPASSWORD", 1},
        {"postgresql://pwuser:Sup3rSecret%zz@/" + database_ + "?host=" + socket, "PGPASSWORD",
         "libpq cannot read this URI", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment + " " + c.expected);
        test::ProcessSetting setting;
        setting.environment = {"PGPASSWORD", "PGPASSFILE=" + (state / "none"), c.environment};
        test::ChildProcess client(QUILLMAR_RECORDS_CLIENT_PATH, {c.uri, "bench-1", "1", "0"}, setting);
        auto result = client.Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE((result.out + result.err).find(c.expected), std::string::npos) << result.out << result.err;
        EXPECT_EQ((result.out + result.err).find("Sup3rSecre"), std::string::npos) << result.out << result.err;
    }
}

}  // namespace
}  // namespace quillmar
