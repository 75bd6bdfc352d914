// SPDX-License-Identifier: MIT
// The station end to end: boards "plugged in" by starting simulators whose
// links appear in a directory that a path filter watches, "unplugged" by
// ending them, and what each device got and the records file kept.
#include "ports/Doctor.h"
#include "run/Sha256.h"
#include "support/Process.h"
#include "support/Pty.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include <termios.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t SerialAt = 16;

// Every row of a query, its columns joined by '|', as sqlite3 prints them.
std::vector<std::string> Query(const std::string& file, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                std::string row;
                for (int k = 0; k < sqlite3_column_count(statement); ++k) {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, k));
                    row += (k ? "|" : "") + std::string(text ? text : "NULL");
                }
                rows.push_back(row);
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

std::size_t Count(const std::string& file, const std::string& table)
{
    if (!fs::exists(file)) return 0;
    const std::vector<std::string> rows = Query(file, "SELECT count(*) FROM " + table);
    return rows.empty() ? 0 : std::stoul(rows.front());
}

// Returns once the table has `rows` rows, or after 20 s.
bool AwaitRows(const std::string& file, const std::string& table, std::size_t rows)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Count(file, table) < rows) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::uint32_t SerialIn(const std::vector<std::uint8_t>& eeprom)
{
    return eeprom[SerialAt] | eeprom[SerialAt + 1] << 8 | eeprom[SerialAt + 2] << 16
        | static_cast<std::uint32_t>(eeprom[SerialAt + 3]) << 24;
}

class Station : public ::testing::Test {
protected:
    // A board on the station's hub: a simulator whose link is `name` in the watched directory.
    std::unique_ptr<SimDevice> Plug(const std::string& name, std::vector<std::string> options = {})
    {
        options.insert(options.end(), {"--erase-ms", "1", "--link", hub / name});
        return std::make_unique<SimDevice>(options);
    }

    std::vector<std::string> StationArgs(std::vector<std::string> more = {}) const
    {
        std::vector<std::string> args = {"--station",
                                         "--ports-matching",
                                         "path=" + hub / "board*",
                                         "--flash",
                                         flashFile,
                                         "--eeprom",
                                         eepromFile,
                                         "--verify",
                                         "--settle",
                                         "50",
                                         "--records",
                                         records,
                                         "--serial-start",
                                         "1000",
                                         "--serial-at",
                                         std::to_string(SerialAt),
                                         "--serial-format",
                                         "u32le",
                                         "--station-name",
                                         "bench-1"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // The device took both images whole, with its own number in its EEPROM copy.
    void ExpectProgrammedWith(SimDevice& sim, std::uint32_t number)
    {
        sim.Stop();
        const std::vector<std::uint8_t> written = sim.Flash();
        EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.begin() + flash.size()), flash);
        const std::vector<std::uint8_t> got = sim.Eeprom();
        EXPECT_EQ(SerialIn(got), number);
        for (std::size_t k = 0; k < eeprom.size(); ++k) {
            if (k < SerialAt || k >= SerialAt + 4) {
                EXPECT_EQ(got[k], eeprom[k]) << "at " << k;
            }
        }
    }

    TempDir files;
    TempDir hub;
    const std::string records = files / "units.db";
    const std::vector<std::uint8_t> flash = PatternImage(200, 1);
    const std::vector<std::uint8_t> eeprom = PatternImage(40, 2);
    const std::string flashFile = [this] {
        WriteFile(files / "f.bin", flash);
        return files / "f.bin";
    }();
    const std::string eepromFile = [this] {
        WriteFile(files / "e.bin", eeprom);
        return files / "e.bin";
    }();
};

}  // namespace

TEST_F(Station, BoardsPluggedInTurnAreProgrammedOnceEachWithANumberOfTheirOwn)
{
    ChildProcess station(QUILLMAR_CLI_PATH, StationArgs({"--units", "3"}));
    std::vector<std::unique_ptr<SimDevice>> boards;
    for (int k = 0; k < 3; ++k) {
        boards.push_back(Plug("board" + std::to_string(k)));
        ASSERT_TRUE(AwaitRows(records, "units", k + 1));
        boards.back()->Stop();  // unplugged
    }
    const ProcessResult r = station.Wait(30s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(
        std::regex_match(Lines(r.out).back(), std::regex(R"(3 units, 3 passed, 0 failed, [\d.]+ units per hour)")))
        << r.out;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("board0: PASS 1000 in \\d+\\.\\d{3} s"))) << r.err;

    for (int k = 0; k < 3; ++k) ExpectProgrammedWith(*boards[k], 1000 + k);
    const std::vector<std::string> rows =
        Query(records,
              "SELECT port, serial_number, result, error, attempts, station, flash_file, "
              "flash_sha256 = lower(flash_sha256) AND length(flash_sha256) = 64, eeprom_file "
              "FROM units ORDER BY serial_number");
    ASSERT_EQ(rows.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(rows[k],
                  hub / ("board" + std::to_string(k)) + "|" + std::to_string(1000 + k) + "|pass|NULL|1|bench-1|"
                      + flashFile + "|1|" + eepromFile);
    }
}

// Without the station, one board takes one number from the same records,
// and says its result as ever.
TEST_F(Station, OneBoardWithoutTheStationTakesOneNumberFromTheRecords)
{
    for (std::uint32_t number : {1000u, 1001u}) {
        auto board = Plug("board-single");
        const ProcessResult r = RunProcess(
            QUILLMAR_CLI_PATH,
            {"--port", hub / "board-single", "--flash", flashFile, "--eeprom", eepromFile, "--verify", "--records",
             records, "--serial-start", "1000", "--serial-at", std::to_string(SerialAt), "--serial-format", "u32le"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "flash: 200 bytes written and verified\nEEPROM: 40 bytes written and verified\n");
        EXPECT_TRUE(std::regex_search(r.err, std::regex("quillmar-cli: serial number " + std::to_string(number))))
            << r.err;
        ExpectProgrammedWith(*board, number);
    }
    EXPECT_EQ(Query(records, "SELECT port, serial_number, result, attempts FROM units ORDER BY serial_number"),
              (std::vector<std::string>{hub / "board-single|1000|pass|1", hub / "board-single|1001|pass|1"}));
}

// Left plugged, a board is done; unplugged and plugged again (the same
// path, another device behind it) it is a new board. TERM ends the station
// waiting with today's 128 + n and the summary.
TEST_F(Station, ABoardLeftPluggedIsDoneAndOnePluggedAgainIsANewBoard)
{
    ChildProcess station(QUILLMAR_CLI_PATH, StationArgs());
    auto board = Plug("board-a");
    ASSERT_TRUE(AwaitRows(records, "units", 1));
    std::this_thread::sleep_for(1s);  // four looks at the ports
    EXPECT_EQ(Count(records, "units"), 1u);
    ExpectProgrammedWith(*board, 1000);
    std::this_thread::sleep_for(600ms);

    board = Plug("board-a");
    ASSERT_TRUE(AwaitRows(records, "units", 2));
    station.Signal(SIGTERM);
    const ProcessResult r = station.Wait(30s);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_TRUE(std::regex_match(Lines(r.out).back(), std::regex(R"(2 units, 2 passed, 0 failed, .*)"))) << r.out;
    ExpectProgrammedWith(*board, 1001);
    EXPECT_EQ(Query(records, "SELECT port, serial_number FROM units ORDER BY serial_number"),
              (std::vector<std::string>{hub / "board-a|1000", hub / "board-a|1001"}));
}

// A failure is that board's: recorded with its error, and with its number,
// which no later board gets, once its board had answered; a board that
// never answered takes none. Boards plugged at once run at once.
TEST_F(Station, AFailingBoardIsRecordedWithItsErrorAndOnlyABoardThatAnsweredTakesANumber)
{
    auto silent = Plug("board-silent", {"--silent"});
    auto corrupt = Plug("board-corrupt", {"--corrupt-flash", "5"});
    ChildProcess station(QUILLMAR_CLI_PATH, StationArgs({"--units", "3", "--retries", "0", "--timeout", "300"}));
    ASSERT_TRUE(AwaitRows(records, "units", 2));
    auto healthy = Plug("board-healthy");
    const ProcessResult r = station.Wait(30s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(std::regex_match(Lines(r.out).back(), std::regex(R"(3 units, 1 passed, 2 failed, .*)"))) << r.out;

    const std::vector<std::string> rows =
        Query(records, "SELECT port, result, error, serial_number FROM units ORDER BY port");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(std::regex_match(rows[0],
                                 std::regex(hub / "board-corrupt"
                                            + R"(\|fail\|verify: flash: 200 bytes written, verify failed at )"
                                              R"(0x0005 \(expected 0x[0-9A-F]{2}, read 0x[0-9A-F]{2}\)\|1000)")))
        << rows[0];
    EXPECT_EQ(rows[1], hub / "board-healthy|pass|NULL|1001");
    EXPECT_EQ(rows[2], hub / "board-silent|fail|timeout: Device not responding!|NULL");
    EXPECT_EQ(Query(records, "SELECT number FROM serial_numbers ORDER BY number"),
              (std::vector<std::string>{"1000", "1001"}));
    ExpectProgrammedWith(*healthy, 1001);
}

// What the patterns find that is no serial device (a log file beside the
// ports) is passed over, said once, and is no board; a port that will not
// open is a failed board without a number.
TEST_F(Station, OnlySerialDevicesAreBoardsAndAPortThatWillNotOpenTakesNoNumber)
{
    WriteFile(hub / "boardA-2026.log", Bytes("a log\n"));
    ChildProcess station(QUILLMAR_CLI_PATH, StationArgs({"--units", "1"}));
    auto board = Plug("board-real");
    const ProcessResult r = station.Wait(30s);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string note = "quillmar-cli: " + hub / "boardA-2026.log" + ": not a serial device; passed over";
    const std::vector<std::string> said = Lines(r.err);
    EXPECT_EQ(std::count(said.begin(), said.end(), note), 1) << r.err;
    EXPECT_EQ(Query(records, "SELECT port, serial_number FROM units"),
              std::vector<std::string>{hub / "board-real|1000"});
    ExpectProgrammedWith(*board, 1000);

    const ProcessResult missing = RunProcess(QUILLMAR_CLI_PATH,
                                             {"--port", hub / "board-gone", "--flash", flashFile, "--eeprom",
                                              eepromFile, "--records", records, "--serial-start", "1000"});
    EXPECT_EQ(missing.status, 3) << missing.err;
    EXPECT_EQ(
        Query(records, "SELECT result, error, serial_number FROM units WHERE port = '" + hub / "board-gone" + "'"),
        std::vector<std::string>{"fail|port: Com port error!|NULL"});
    EXPECT_EQ(Count(records, "serial_numbers"), 1u);
}

// The station's arguments for a u16le field from 65534: two numbers left.
std::vector<std::string> Sixteen(std::vector<std::string> args)
{
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
        if (args[k] == "--serial-start") args[k + 1] = "65534";
        if (args[k] == "--serial-format") args[k + 1] = "u16le";
    }
    return args;
}

// Its field full, the station stops once the last number that fits is
// given, and says why; the next board is left alone.
TEST_F(Station, AFieldThatFillsStopsTheStationOnceItsLastNumberIsGiven)
{
    ChildProcess station(QUILLMAR_CLI_PATH, Sixteen(StationArgs({"--json"})));
    std::vector<std::unique_ptr<SimDevice>> boards;
    for (int k = 0; k < 2; ++k) {
        boards.push_back(Plug("board" + std::to_string(k)));
        ASSERT_TRUE(AwaitRows(records, "units", k + 1));
    }
    const ProcessResult r = station.Wait(30s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("quillmar-cli: station: serial number 65535 was the last that u16le holds: no more boards can "
                         "be numbered; stopping once the runs under way have ended"),
              std::string::npos)
        << r.err;
    nlohmann::json summary;
    ASSERT_NO_THROW(summary = nlohmann::json::parse(r.out)) << r.out;
    EXPECT_EQ(summary["units"], 2);
    EXPECT_EQ(summary["passed"], 2);
    EXPECT_EQ(summary["error"], "serial number 65535 was the last that u16le holds");
    for (int k = 0; k < 2; ++k) {
        boards[k]->Stop();
        const std::vector<std::uint8_t> got = boards[k]->Eeprom();
        EXPECT_EQ(got[SerialAt] | got[SerialAt + 1] << 8, 65534 + k);
    }

    // Started again, with nothing left that fits: refused before any board is touched.
    auto next = Plug("board-next");
    const ProcessResult again = RunProcess(QUILLMAR_CLI_PATH, Sixteen(StationArgs()));
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(Lines(again.err).front(), "quillmar-cli: records " + records
                                            + ": no serial number is left that fits: the next would be 65536, and the "
                                              "field holds at most 65535")
        << again.err;
    next->Stop();
    EXPECT_TRUE(next->Received().empty());
    EXPECT_EQ(Count(records, "serial_numbers"), 2u);
}

// A port another program holds: the board fails with the port error, and
// the station's log sends the user to the doctor for more, where this
// system's doctor has more to say.
TEST_F(Station, APortErrorEndsWithThePointerToTheDoctor)
{
    auto board = Plug("board-held");
    ExclusiveHolder holder(hub / "board-held");
    ChildProcess station(QUILLMAR_CLI_PATH, StationArgs({"--units", "1"}));
    const ProcessResult r = station.Wait(30s);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = Lines(r.err);
    const std::string port = hub / "board-held";
    const auto error = std::find(lines.begin(), lines.end(), "quillmar-cli: " + port + ": Com port error!");
    ASSERT_NE(error, lines.end()) << r.err;
    PortDiagnosis busy;
    busy.failure = OpenFailure::Busy;
    busy.portName = port;
    if (doctor::Pointer(busy).empty()) return;
    const auto pointer = std::find(
        error, lines.end(), "quillmar-cli: " + port + ": run `quillmar-cli doctor --port " + port + "` for more");
    EXPECT_NE(pointer, lines.end()) << r.err;
    // After the words of the error, before the board's end.
    EXPECT_GT(pointer - error, 1);
    EXPECT_EQ(std::find_if(error, pointer, [](const std::string& l) { return l.find(": FAIL") != std::string::npos; }),
              pointer)
        << r.err;
}

// Ctrl-C ends the runs under way as it ends one run, and each is
// recorded with what it left half done before the station ends.
TEST_F(Station, AStopEndsTheRunsUnderWayAndRecordsThem)
{
    ChildProcess station(QUILLMAR_CLI_PATH, StationArgs({"--timeout", "60000", "--json"}));
    auto stuck = Plug("board-stuck", {"--stop-after", "108"});
    stuck->AwaitReceived(109);
    station.Signal(SIGINT);
    const ProcessResult r = station.Wait(30s);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    nlohmann::json summary;
    ASSERT_NO_THROW(summary = nlohmann::json::parse(r.out)) << r.out;
    EXPECT_EQ(summary["units"], 1);
    EXPECT_EQ(summary["passed"], 0);
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(Query(records, "SELECT result, error, serial_number FROM units"),
              std::vector<std::string>{"fail|interrupted: flash partly written, 100 of 200 bytes|1000"});
    EXPECT_TRUE(PortIsFree(hub / "board-stuck"));
}

// A records file that another program holds when a board comes: the
// number is asked for again until it can be taken, and only then does
// the board's run begin.
TEST_F(Station, ANumberThatCannotBeTakenNowIsAskedForAgain)
{
    ChildProcess station(QUILLMAR_CLI_PATH, StationArgs({"--units", "1"}));
    // Held only once the station has its records open: held while it
    // creates them, the file would be refused outright.
    for (int k = 0; k < 1000 && station.ErrorsSoFar().find("station: waiting for boards") == std::string::npos; ++k)
        std::this_thread::sleep_for(10ms);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(records.c_str(), &holder), SQLITE_OK);
    sqlite3_busy_timeout(holder, 5000);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(holder);
    auto board = Plug("board-held");
    // Held until the station has given up once and said it will ask again.
    const std::regex askingAgain("board-held: records: .*; trying again\n");
    for (int k = 0; k < 3000 && !std::regex_search(station.ErrorsSoFar(), askingAgain); ++k)
        std::this_thread::sleep_for(10ms);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    const ProcessResult r = station.Wait(30s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, askingAgain)) << r.err;
    ExpectProgrammedWith(*board, 1000);
}

// q typed on the terminal ends the station once its runs are over, and
// the terminal is left as it was found; a stdin that is no terminal (every
// other test's) ends nothing.
TEST_F(Station, QTypedOnTheTerminalStopsIt)
{
    Pty keyboard;
    termios before{};
    ASSERT_EQ(tcgetattr(keyboard.Master(), &before), 0);
    ChildProcess station(QUILLMAR_CLI_PATH, StationArgs(), {{}, {}, keyboard.SlavePath()});
    auto board = Plug("board-q");
    ASSERT_TRUE(AwaitRows(records, "units", 1));
    ASSERT_EQ(write(keyboard.Master(), "q", 1), 1);
    const ProcessResult r = station.Wait(30s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(Lines(r.out).back(), std::regex(R"(1 unit, 1 passed, 0 failed, .*)"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("station: stopping once the runs under way have ended"))) << r.err;
    termios after{};
    ASSERT_EQ(tcgetattr(keyboard.Master(), &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
}

// Killed in the middle of a board's run: every row committed before stays, the
// file is sound, and the number the cut-off board took is never given again.
TEST_F(Station, AKillMidRunLosesNoRowAndNoNumberIsGivenTwice)
{
    {
        ChildProcess station(QUILLMAR_CLI_PATH, StationArgs({"--timeout", "60000"}));
        auto done = Plug("board-done");
        ASSERT_TRUE(AwaitRows(records, "units", 1));
        // Silent after 100 flash bytes: the board stands mid-write.
        auto stuck = Plug("board-stuck", {"--stop-after", "108"});
        stuck->AwaitReceived(109);
        EXPECT_EQ(Count(records, "serial_numbers"), 2u);
        station.Signal(SIGKILL);
        EXPECT_EQ(station.Wait(10s).status, -1);
    }
    EXPECT_EQ(Query(records, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(Query(records, "SELECT port, serial_number, result FROM units"),
              std::vector<std::string>{hub / "board-done|1000|pass"});

    ChildProcess station(QUILLMAR_CLI_PATH, StationArgs({"--units", "1"}));
    auto next = Plug("board-next");
    const ProcessResult r = station.Wait(30s);
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectProgrammedWith(*next, 1002);
    EXPECT_EQ(Query(records, "SELECT number FROM serial_numbers ORDER BY number"),
              (std::vector<std::string>{"1000", "1001", "1002"}));
}

// A bootloader that starts late misses the first greeting: each try is
// shown and the record counts them.
TEST_F(Station, RetriesGreetABoardWhoseBootloaderStartsLate)
{
    auto late = Plug("board-late", {"--late-ms", "1000"});
    ChildProcess station(QUILLMAR_CLI_PATH, StationArgs({"--units", "1", "--timeout", "300", "--retries", "5"}));
    const ProcessResult r = station.Wait(30s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("board-late: no answer to the greeting; reset, try 2 of 6")))
        << r.err;
    const std::vector<std::string> attempts = Query(records, "SELECT attempts FROM units");
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_GE(std::stoi(attempts[0]), 2);
    ExpectProgrammedWith(*late, 1000);
}

// One board: only a greeting that goes unanswered is tried again, never
// a run that has sent the erase, and none without --retries.
TEST_F(Station, OnlyASilentGreetingIsTriedAgain)
{
    const struct {
        const char* name;
        std::vector<std::string> sim;
        std::vector<std::string> retries;
        int status;
        std::size_t greetings;
    } cases[] = {
        {"late, with retries", {"--late-ms", "1000"}, {"--retries", "5"}, 0, 0},
        {"late, without", {"--late-ms", "1000"}, {}, 3, 1},
        {"half a greeting answered", {"--stop-after", "1"}, {"--retries", "2"}, 3, 3},
        {"silent after the erase", {"--stop-after", "4"}, {"--retries", "2"}, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = Plug("board-single", c.sim);
        std::vector<std::string> args = {"--port", hub / "board-single", "--flash", flashFile, "--timeout", "300"};
        args.insert(args.end(), c.retries.begin(), c.retries.end());
        const ProcessResult r = RunProcess(QUILLMAR_CLI_PATH, args);
        EXPECT_EQ(r.status, c.status) << r.err;
        board->Stop();
        if (c.greetings == 0) continue;
        const std::vector<std::uint8_t> got = board->Received();
        EXPECT_EQ(static_cast<std::size_t>(std::count(got.begin(), got.end(), 'b')), c.greetings);
        EXPECT_EQ(std::regex_search(r.err, std::regex("try 2 of")), c.greetings > 1) << r.err;
    }
}

TEST_F(Station, WaitFindsAPortThatAppearsLater)
{
    const auto started = std::chrono::steady_clock::now();
    ChildProcess cli(QUILLMAR_CLI_PATH, {"--port", hub / "board-later", "--wait", "20", "--flash", flashFile});
    std::this_thread::sleep_for(2s);
    auto board = Plug("board-later");
    const ProcessResult r = cli.Wait(30s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    board->Stop();
    const std::vector<std::uint8_t> written = board->Flash();
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.begin() + flash.size()), flash);

    // Still missing once the wait is over: the missing port's error, as without it.
    const ProcessResult missing =
        RunProcess(QUILLMAR_CLI_PATH, {"--port", hub / "never", "--wait", "1", "--flash", flashFile});
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(Lines(missing.err).front(), "quillmar-cli: Com port error!") << missing.err;
}

// On a terminal: a row per slot, redrawn in place, under the counts; on
// one too short for them all, as many as fit.
TEST_F(Station, OnATerminalEachSlotHasARowInAGrid)
{
    const struct {
        unsigned short rows;
        std::size_t shown;
        std::string footer;
    } cases[] = {
        {30, 3, "3 units: 2 passed, 1 failed"},
        {5, 2, "3 units: 2 passed, 1 failed; 1 more slot not shown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        auto first = Plug("board1");
        auto second = Plug("board2", {"--silent"});
        auto third = Plug("board3");
        const TerminalRun run = OnATerminal(QUILLMAR_CLI_PATH,
                                            StationArgs({"--units", "3", "--retries", "0", "--timeout", "300"}),
                                            {"TERM=xterm"}, 100, c.rows);
        EXPECT_EQ(run.result.status, 1) << run.screen;
        const std::vector<std::string> screen = ScreenLines(run.screen);
        ASSERT_GE(screen.size(), c.shown + 2) << run.screen;
        const std::size_t grid = screen.size() - c.shown - 2;
        EXPECT_TRUE(std::regex_match(screen[grid], std::regex("PORT +STATE +SERIAL"))) << run.screen;
        const std::regex rows[] = {std::regex(".*board1 +PASS +10\\d\\d"),
                                   // Silent: no number taken.
                                   std::regex(".*board2 +FAIL: timeout: Device not responding!"),
                                   std::regex(".*board3 +PASS +10\\d\\d")};
        for (std::size_t k = 0; k < c.shown; ++k)
            EXPECT_TRUE(std::regex_match(screen[grid + 1 + k], rows[k])) << run.screen;
        EXPECT_EQ(screen.back(), c.footer);
    }
}

// A job's images are checked again before each board: one replaced on
// disk mid-shift lets the board under way finish from the bytes it
// started with, and stops the station before the next; the records keep
// the job, and no board from the new bytes.
TEST_F(Station, AJobsImageReplacedMidShiftStopsNewBoards)
{
    const std::string job = files / "line-a.qjob";
    ASSERT_EQ(RunProcess(QUILLMAR_CLI_PATH,
                         {"job",
                          "make",
                          job,
                          "--ports-matching",
                          "path=" + hub / "board*",
                          "--flash",
                          flashFile,
                          "--eeprom",
                          eepromFile,
                          "--verify",
                          "--settle",
                          "50",
                          "--serial-start",
                          "1000",
                          "--serial-at",
                          std::to_string(SerialAt),
                          "--serial-format",
                          "u32le",
                          "--name",
                          "sensor rev C"})
                  .status,
              0);
    ChildProcess station(QUILLMAR_CLI_PATH, {"--job", job, "--station", "--records", records, "--json"});
    // Its erase answers late enough for the image to be replaced meanwhile.
    auto first = Plug("board-first", {"--reply-delay-ms", "1500", "--delay-at", "3"});
    first->AwaitReceived(4);
    const std::vector<std::uint8_t> replaced = PatternImage(200, 9);
    WriteFile(flashFile, replaced);
    ASSERT_TRUE(AwaitRows(records, "units", 1));
    auto second = Plug("board-second");

    const ProcessResult r = station.Wait(30s);
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string said = "flash image " + flashFile + " has changed since the job was made: the job has sha256 ";
    EXPECT_TRUE(std::regex_search(r.err, std::regex("station: " + said + "[0-9a-f]{64}, the file now [0-9a-f]{64}\n")))
        << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("station: no more boards are started"))) << r.err;
    const nlohmann::json summary = nlohmann::json::parse(r.out);
    EXPECT_EQ(summary["units"], 1);
    EXPECT_EQ(summary["passed"], 1);
    EXPECT_EQ(summary["error"].get<std::string>().rfind(said, 0), 0u) << summary;

    ExpectProgrammedWith(*first, 1000);
    second->Stop();
    EXPECT_TRUE(second->Received().empty());
    EXPECT_EQ(Query(records,
                    "SELECT port, serial_number, result, job_name, job_sha256 = '" + quillmar::Sha256Hex(ReadFile(job))
                        + "' FROM units"),
              std::vector<std::string>{hub / "board-first|1000|pass|sensor rev C|1"});
    EXPECT_EQ(Count(records, "serial_numbers"), 1u);
}

// What cannot run is refused before any port opens, and a records file
// that cannot be used before any board is touched.
TEST_F(Station, OptionsThatCannotRunAreRefusedBeforeAnyPortOpens)
{
    auto board = Plug("board-untouched");
    const std::string port = hub / "board-untouched";
    WriteFile(files / "notes.txt", Bytes("not a database"));
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--units", "2"}, "--units requires --station"},
        {{"--settle", "10"}, "--settle requires --station"},
        {{"--station", "--read-flash", files / "out.bin"}, "--station: programs boards; it reads none into a file"},
        {{"--serial-start", "1"}, "--serial-start requires --records"},
        {{"--records", records, "--serial-at", "16"}, "--serial-at requires --serial-start"},
        {{"--port", hub / "other", "--records", records},
         "--records: records one board, or a station's; give a single --port or --station"},
        {{"--records", files / "notes.txt"},
         files / "notes.txt" + ": not a Quillmar records file (not an SQLite database)"},
        {{"--records", records, "--serial-start", "1", "--serial-at", "510", "--serial-format", "u32le"},
         "serial number field u32le at 510 does not fit within the 512 bytes of the EEPROM"},
        {{"--records", records, "--serial-start", "70000", "--serial-format", "u16le"},
         "serial number start 70000 does not fit in u16le, which holds at most 65535"},
        {{"--records", records, "--serial-start", "1000", "--serial-format", "ascii:3"},
         "serial number start 1000 does not fit in ascii:3, which holds at most 999"},

        {{"--retries", "101"}, "--retries: 101 is not a number of tries; give 0 to 100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args = {"--port", port, "--flash", flashFile, "--eeprom", eepromFile};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = RunProcess(QUILLMAR_CLI_PATH, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(Lines(r.err).front(), "quillmar-cli: " + c.said) << r.err;
    }
    // A script reading the station's summary gets one, with why.
    const ProcessResult json = RunProcess(QUILLMAR_CLI_PATH,
                                          {"--station", "--ports-matching", "path=" + hub / "*", "--flash", flashFile,
                                           "--records", files / "notes.txt", "--json", "--units", "1"});
    EXPECT_EQ(json.status, 2) << json.err;
    nlohmann::json summary;
    ASSERT_NO_THROW(summary = nlohmann::json::parse(json.out)) << json.out;
    EXPECT_EQ(summary["units"], 0);
    EXPECT_EQ(summary["error"], files / "notes.txt" + ": not a Quillmar records file (not an SQLite database)");

    EXPECT_FALSE(fs::exists(records));
    EXPECT_EQ(ReadFile(files / "notes.txt"), Bytes("not a database"));
    board->Stop();
    EXPECT_TRUE(board->Received().empty());
}
