// SPDX-License-Identifier: MIT
// A line of stations: quillmar-cli --station processes sharing one PostgreSQL server of the
// test's own, their boards simulators plugged into each station's watched directory.
#include "support/PostgresSuite.h"
#include "support/Process.h"
#include "support/RecordsFixtures.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

using namespace quillmar::test;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t SerialAt = 16;

std::uint32_t SerialIn(const std::vector<std::uint8_t>& eeprom)
{
    return eeprom[SerialAt] | eeprom[SerialAt + 1] << 8 | eeprom[SerialAt + 2] << 16
        | static_cast<std::uint32_t>(eeprom[SerialAt + 3]) << 24;
}

int SpoolCount(const std::string& file, const std::string& table)
{
    auto rows = Query(file, "SELECT count(*) FROM " + table);
    return rows.empty() ? -1 : std::stoi(rows.front());
}

class LineOfStations : public PostgresSuite {
protected:
    void SetUp() override
    {
        PostgresSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server_->Sql("DROP DATABASE IF EXISTS line WITH (FORCE)") && server_->Sql("CREATE DATABASE line"))
            << server_->SqlError();
        WriteFile(files / "f.bin", PatternImage(200, 1));
        WriteFile(files / "e.bin", PatternImage(40, 2));
    }

    // A board on station `hub`'s hub.
    std::unique_ptr<SimDevice> Plug(const TempDir& hub, const std::string& name, std::vector<std::string> options = {})
    {
        if (std::find(options.begin(), options.end(), "--erase-ms") == options.end())
            options.insert(options.end(), {"--erase-ms", "1"});
        options.insert(options.end(), {"--link", hub / name});
        return std::make_unique<SimDevice>(options);
    }

    std::vector<std::string> StationArgs(const TempDir& hub, const std::string& name,
                                         std::vector<std::string> more = {}, std::string records = {})
    {
        std::vector<std::string> args = {"--station",
                                         "--ports-matching",
                                         "path=" + hub / "board*",
                                         "--flash",
                                         files / "f.bin",
                                         "--eeprom",
                                         files / "e.bin",
                                         "--verify",
                                         "--settle",
                                         "50",
                                         "--records",
                                         records.empty() ? server_->Uri("line") : records,
                                         "--serial-start",
                                         "1000",
                                         "--serial-at",
                                         std::to_string(SerialAt),
                                         "--serial-format",
                                         "u32le",
                                         "--station-name",
                                         name};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    std::string Query(const std::string& sql) { return server_->Query(sql, "line"); }

    // The directory of the server's socket.
    std::string Socket() const
    {
        std::string socket = server_->Uri("line").substr(server_->Uri("line").find("host=") + 5);
        return socket.substr(0, socket.find('&'));
    }

    bool AwaitRows(const std::string& where, int rows)
    {
        auto until = std::chrono::steady_clock::now() + 30s;
        while (Query("SELECT count(*) FROM units WHERE " + where) != std::to_string(rows)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // The station's one spool file, once it has made it.
    std::string Spool() const
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(state.Path() / "quillmar", error))
            if (entry.path().extension() == ".sqlite") return entry.path().string();
        return {};
    }

    bool AwaitSpooled(int rows)
    {
        auto until = std::chrono::steady_clock::now() + 30s;
        while (Spool().empty() || SpoolCount(Spool(), "units") < rows) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    TempDir files, hub1, hub2;
};

}  // namespace

// The second station names the server in libpq's key=value form.
TEST_F(LineOfStations, TwoStationsFourBoardsEachGiveEightNumbersAndEightRows)
{
    const std::string pairs = "host=" + Socket() + " dbname=line user=postgres";
    ChildProcess first(QUILLMAR_CLI_PATH, StationArgs(hub1, "bench-1", {"--units", "4"}));
    ChildProcess second(QUILLMAR_CLI_PATH, StationArgs(hub2, "bench-2", {"--units", "4"}, pairs));
    std::vector<std::unique_ptr<SimDevice>> boards;
    for (int k = 0; k < 4; ++k) {
        boards.push_back(Plug(hub1, "board" + std::to_string(k)));
        boards.push_back(Plug(hub2, "board" + std::to_string(k)));
    }
    for (auto* station : {&first, &second}) {
        auto r = station->Wait(60s);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    std::set<std::uint32_t> numbers;
    for (auto& board : boards) {
        board->Stop();
        numbers.insert(SerialIn(board->Eeprom()));
    }
    EXPECT_EQ(numbers.size(), 8u);
    EXPECT_EQ(*numbers.begin(), 1000u);
    EXPECT_EQ(Query("SELECT count(DISTINCT serial_number) || ' ' || count(*) || ' ' || min(serial_number) FROM units "
                    "WHERE result = 'pass'"),
              "8 8 1000");
    EXPECT_EQ(Query("SELECT count(DISTINCT station) FROM units"), "2");
    EXPECT_EQ(Query("SELECT count(*) FROM serial_numbers"), "8");
    EXPECT_FALSE(std::filesystem::exists("host=" + Socket() + " dbname=line user=postgres"));
}

// A second station of the same name on this machine would share the first one's spool: it is
// refused at its start, naming the first.
TEST_F(LineOfStations, ASecondStationOfTheSameNameIsRefusedNamingTheFirst)
{
    ChildProcess first(QUILLMAR_CLI_PATH, StationArgs(hub1, "bench-1"));
    for (int k = 0; k < 1000 && first.ErrorsSoFar().find("station: waiting for boards") == std::string::npos; ++k)
        std::this_thread::sleep_for(10ms);
    auto board = Plug(hub2, "board0");
    auto r = RunProcess(QUILLMAR_CLI_PATH, StationArgs(hub2, "bench-1", {"--units", "1"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(": station \"bench-1\" is already running on this machine for this database (pid "
                         + std::to_string(first.Pid()) + ")"),
              std::string::npos)
        << r.err;
    board->Stop();
    EXPECT_TRUE(board->Received().empty());
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(30s).status, 128 + SIGTERM);
}

// One station killed with a board half written: the other goes on, and no number it takes after
// was ever given, the cut-off board's included.
TEST_F(LineOfStations, AKilledStationLeavesTheOtherGoingAndEveryNextNumberNew)
{
    ChildProcess killed(QUILLMAR_CLI_PATH, StationArgs(hub1, "bench-1", {"--timeout", "60000"}));
    ChildProcess other(QUILLMAR_CLI_PATH, StationArgs(hub2, "bench-2", {"--units", "3"}));
    auto done = Plug(hub1, "board-done");
    auto before = Plug(hub2, "board-0");
    ASSERT_TRUE(AwaitRows("station = 'bench-1'", 1));
    ASSERT_TRUE(AwaitRows("station = 'bench-2'", 1));
    // Silent after 100 flash bytes: the board stands mid-write, its number taken.
    auto stuck = Plug(hub1, "board-stuck", {"--stop-after", "108"});
    stuck->AwaitReceived(109);
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Wait(10s).status, -1);
    std::int64_t cutOff = std::stoll(Query("SELECT last_value FROM quillmar_serial_number"));
    EXPECT_EQ(Query("SELECT count(*) FROM units WHERE serial_number = " + std::to_string(cutOff)), "0");

    auto after1 = Plug(hub2, "board-1");
    auto after2 = Plug(hub2, "board-2");
    auto r = other.Wait(60s);
    EXPECT_EQ(r.status, 0) << r.err;
    for (auto* board : {after1.get(), after2.get()}) {
        board->Stop();
        EXPECT_GT(SerialIn(board->Eeprom()), cutOff);
    }
    EXPECT_EQ(Query("SELECT count(DISTINCT serial_number) || ' ' || count(*) FROM units"), "4 4");
}

// The server stopped while a board is under way and started again: the board finishes, its row waits
// in the station's spool, and reaches the server once it is back, once.
TEST_F(LineOfStations, ServerAwayMidShiftABoardIsRecordedOnceItIsBack)
{
    ChildProcess station(QUILLMAR_CLI_PATH, StationArgs(hub1, "bench-1", {"--units", "2"}));
    auto slow = Plug(hub1, "board-slow", {"--erase-ms", "1500"});
    slow->AwaitReceived(4);  // its number is taken before the erase, the greeting's three bytes after
    server_->Stop();
    // The erase ends and the board finishes with the server away: its row goes to the spool.
    ASSERT_TRUE(AwaitSpooled(1));
    // A board plugged now waits for a number until the server is back.
    auto next = Plug(hub1, "board-next");
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(server_->Start()) << server_->Error();
    auto r = station.Wait(60s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("records: waiting for the database"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("board-next: records: cannot reach the database server at "), std::string::npos) << r.err;
    slow->Stop();
    next->Stop();
    EXPECT_LT(SerialIn(slow->Eeprom()), SerialIn(next->Eeprom()));
    EXPECT_EQ(Query("SELECT count(*) || ' ' || count(DISTINCT id) || ' ' || count(DISTINCT serial_number) FROM units "
                    "WHERE result = 'pass'"),
              "2 2 2");
    // It went by the spool, which keeps it marked as sent.
    EXPECT_EQ(SpoolCount(Spool(), "units"), 1);
    EXPECT_EQ(SpoolCount(Spool(), "spool_sent"), 1);
}

// Nothing is programmed, and no number taken, when the server cannot be reached, the connection
// string holds a password in any form, or the start is farther than the role may raise the
// counter; the password is in no output, --json's included.
TEST_F(LineOfStations, NoBoardIsTouchedWithoutTheServerAndNoPasswordIsShown)
{
    ASSERT_TRUE(
        server_->Sql("DO $$BEGIN CREATE ROLE linerole LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END$$"));
    ASSERT_TRUE(RunProcess(QUILLMAR_CLI_PATH, StationArgs(hub1, "owner", {"--units", "0"})).status == 0);
    ASSERT_TRUE(
        server_->Sql("GRANT SELECT, INSERT ON units TO linerole; GRANT INSERT ON serial_numbers TO linerole; "
                     "GRANT USAGE ON SEQUENCE quillmar_serial_number TO linerole",
                     "line"))
        << server_->SqlError();
    auto board = Plug(hub1, "board0");
    const std::string socket = Socket();
    struct Case {
        std::string records, expected;
    } cases[] = {
        {"postgresql://line@/line?host=" + state / "nowhere",
         "records postgresql://line@/line?host=" + state / "nowhere" + ": cannot reach the database server at "
             + state / "nowhere"},
        {"postgresql://postgres:Sup3rSecret@/line?host=" + socket, "give it in PGPASSWORD"},
        {"POSTGRES://postgres:Sup3r@Secret@/line?host=" + socket, "give it in PGPASSWORD"},
        {"host=" + socket + " dbname=line sslpassword=Sup3rSecret", "give it in PGPASSWORD"},
        {"host=" + socket + " dbname=line user=linerole",
         "--serial-start 20000 is far past the number counter, and role \"linerole\" may not raise it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        std::vector<std::string> args = StationArgs(hub1, "bench-1", {"--units", "1", "--json"}, c.records);
        *(std::find(args.begin(), args.end(), "--serial-start") + 1) = "20000";
        auto r = RunProcess(QUILLMAR_CLI_PATH, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("\"error\""), std::string::npos) << r.out;
        for (const char* secret : {"Sup3r", "Secret"})
            EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << r.out << r.err;
    }
    board->Stop();
    EXPECT_TRUE(board->Received().empty());
    EXPECT_EQ(Query("SELECT count(*) FROM serial_numbers"), "0");
    EXPECT_EQ(Query("SELECT last_value FROM quillmar_serial_number"), "0");
}
