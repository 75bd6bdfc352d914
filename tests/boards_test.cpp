// SPDX-License-Identifier: MIT
// A tray of boards through one quillmar-cli: several simulators on their
// own pseudo-terminals, each run over the real link at the same time, and
// what each board's device got, what the command said and how it ended.
#include "serial/SerialLink.h"
#include "support/HostStream.h"
#include "support/Process.h"
#include "support/Pty.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>

using namespace quillmar;
using namespace quillmar::test;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// b i v, e w f and the two size bytes come before the flash image's first byte.
constexpr std::size_t FlashData = 8;

ProcessResult Cli(const std::vector<std::string>& args)
{
    return RunProcess(QUILLMAR_CLI_PATH, args);
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string Hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::vector<std::string> WithPort(const std::vector<SimDevice*>& sims, std::vector<std::string> args)
{
    for (auto it = sims.rbegin(); it != sims.rend(); ++it) args.insert(args.begin(), {"--port", (*it)->Path()});
    return args;
}

// stderr's lines that start with "quillmar-cli: PORT: ", without that.
std::vector<std::string> MessagesFor(const std::string& err, const std::string& port)
{
    std::vector<std::string> said;
    const std::string prefix = "quillmar-cli: " + port + ": ";
    for (const std::string& line : Lines(err))
        if (line.rfind(prefix, 0) == 0) said.push_back(line.substr(prefix.size()));
    return said;
}

class Boards : public ::testing::Test {
protected:
    // A memory as the device holds it after the image went in.
    static std::vector<std::uint8_t> Holding(const std::vector<std::uint8_t>& image, std::size_t memory)
    {
        return Concat({image, std::vector<std::uint8_t>(memory - image.size(), 0xFF)});
    }

    // The device took both images, whole, in the one right conversation.
    void ExpectProgrammed(SimDevice& sim)
    {
        sim.Stop();
        EXPECT_EQ(sim.Flash(), Holding(flash, 6144));
        EXPECT_EQ(sim.Eeprom(), Holding(eeprom, 512));
        EXPECT_EQ(sim.Received(), ExpectedConversation(flash, eeprom, true));
    }

    TempDir files;
    const std::vector<std::uint8_t> flash = PatternImage(300, 1);
    const std::vector<std::uint8_t> eeprom = PatternImage(50, 2);
    const std::string flashFile = files.Write("f.bin", flash);
    const std::string eepromFile = files.Write("e.eep", eeprom);
    const std::vector<std::string> images = {"--flash", flashFile, "--eeprom", eepromFile, "--verify"};
};

}  // namespace

TEST_F(Boards, EveryBoardIsProgrammedAndVerifiedAtOnce)
{
    std::vector<std::unique_ptr<SimDevice>> sims;
    std::vector<SimDevice*> ports;
    for (int k = 0; k < 4; ++k) {
        sims.push_back(std::make_unique<SimDevice>(std::vector<std::string>{"--erase-ms", "1"}));
        ports.push_back(sims.back().get());
    }
    std::vector<std::string> args = WithPort(ports, images);
    args.insert(args.end(), {"--baud", "115200"});
    const ProcessResult r = Cli(args);
    ASSERT_EQ(r.status, 0) << r.err;

    // Not a terminal: each board's lines, by its port, in its own order.
    for (SimDevice* sim : ports) {
        SCOPED_TRACE(sim->Path());
        std::vector<std::string> log;
        for (const std::string& line : Lines(r.err))
            if (line.rfind(sim->Path() + ": ", 0) == 0) log.push_back(line.substr(sim->Path().size() + 2));
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), "Flash writing... 0%");
        EXPECT_EQ(log.back(), "EEPORM veryfing... 100%");
        EXPECT_TRUE(MessagesFor(r.err, sim->Path()).empty()) << r.err;
    }
    for (const std::string& line : Lines(r.err)) {
        EXPECT_TRUE(std::any_of(ports.begin(), ports.end(), [&](SimDevice* sim) {
            return line.rfind(sim->Path() + ": ", 0) == 0;
        })) << line;
    }

    // The table: a row per board with each memory's result and its time.
    const std::vector<std::string> table = Lines(r.out);
    ASSERT_EQ(table.size(), ports.size() + 2) << r.out;
    EXPECT_TRUE(std::regex_match(table.front(), std::regex("PORT +FLASH +EEPROM +TIME"))) << table.front();
    for (std::size_t k = 0; k < ports.size(); ++k) {
        const std::regex row(std::regex_replace(ports[k]->Path(), std::regex(R"([/.])"), R"(\$&)")
                             + " +300 bytes written and verified +50 bytes written and verified +\\d+\\.\\d\\d s");
        EXPECT_TRUE(std::regex_match(table[k + 1], row)) << table[k + 1];
    }
    EXPECT_EQ(table.back(), "4 of 4 boards succeeded");

    for (SimDevice* sim : ports) {
        SCOPED_TRACE(sim->Path());
        ExpectProgrammed(*sim);
    }
}

// A mixed tray: one silent board, one unplugged in the middle of the flash
// write, one whose flash reads back wrong, one whose port another program
// holds, among healthy ones. Only those fail, each with its own words; the
// healthy ones are done long before the silent one's time-out.
TEST_F(Boards, OnlyTheFailingBoardsFailEachWithItsOwnMessage)
{
    SimDevice healthy({"--erase-ms", "1"});
    SimDevice silent({"--silent"});
    SimDevice unplugged({"--hangup-after-sent", std::to_string(7 + 100)});
    SimDevice corrupt({"--corrupt-flash", "5"});
    SimDevice busy;
    SimDevice alsoHealthy({"--erase-ms", "1"});
    SerialLink holder;
    ASSERT_TRUE(holder.OpenPort(busy.Path(), 19200));

    std::vector<std::string> args = WithPort({&healthy, &silent, &unplugged, &corrupt, &busy, &alsoHealthy}, images);
    args.insert(args.end(), {"--timeout", "2000", "--json"});
    const ProcessResult r = Cli(args);
    EXPECT_EQ(r.status, 3) << r.err;  // the worst board's: a run error over a verify failure

    EXPECT_TRUE(MessagesFor(r.err, healthy.Path()).empty()) << r.err;
    EXPECT_TRUE(MessagesFor(r.err, alsoHealthy.Path()).empty()) << r.err;
    EXPECT_EQ(MessagesFor(r.err, silent.Path()), std::vector<std::string>{"Device not responding!"}) << r.err;
    EXPECT_EQ(MessagesFor(r.err, unplugged.Path()), std::vector<std::string>{"Com port error!"}) << r.err;
    EXPECT_EQ(MessagesFor(r.err, corrupt.Path()),
              std::vector<std::string>{"flash verify failed at 0x0005: expected " + Hex(flash[5]) + ", read "
                                       + Hex(flash[5] ^ 0xFF)})
        << r.err;
    EXPECT_TRUE(Contains(r.err, "\n" + corrupt.Path() + ": Failed.\n")) << r.err;
    const std::vector<std::string> busySaid = MessagesFor(r.err, busy.Path());
    ASSERT_GE(busySaid.size(), 2u) << r.err;
    EXPECT_EQ(busySaid[0], "Com port error!");
    EXPECT_EQ(busySaid[1].rfind(busy.Path() + " is busy: ", 0), 0u) << busySaid[1];

    // The array of the boards' objects, in the order the ports were given.
    json boards;
    ASSERT_NO_THROW(boards = json::parse(r.out)) << r.out;
    ASSERT_TRUE(boards.is_array());
    ASSERT_EQ(boards.size(), 6u);
    auto written = [](const std::string& file, std::size_t bytes, std::size_t took, json verified, json mismatch,
                      bool ok) {
        return json{{"action", "write"}, {"file", file},         {"format", "raw"},      {"bytes", bytes},
                    {"written", took},   {"verified", verified}, {"mismatch", mismatch}, {"ok", ok}};
    };
    const json flashDone = written(flashFile, 300, 300, true, nullptr, true);
    const json eepromDone = written(eepromFile, 50, 50, true, nullptr, true);
    const json eepromNot = written(eepromFile, 0, 0, false, nullptr, false);
    const struct {
        SimDevice* sim;
        json flash, eeprom, error;
        int status;
    } expected[] = {
        {&healthy, flashDone, eepromDone, nullptr, 0},
        {&silent, written(flashFile, 0, 0, false, nullptr, false), eepromNot, "Device not responding!", 3},
        {&unplugged, nullptr, eepromNot, "Com port error!", 3},
        {&corrupt,
         written(flashFile, 300, 300, false, {{"address", 5}, {"expected", flash[5]}, {"found", flash[5] ^ 0xFF}},
                 false),
         eepromDone, nullptr, 1},
        {&busy, written(flashFile, 0, 0, false, nullptr, false), eepromNot, "Com port error!", 3},
        {&alsoHealthy, flashDone, eepromDone, nullptr, 0},
    };
    for (std::size_t k = 0; k < boards.size(); ++k) {
        const json& board = boards[k];
        SCOPED_TRACE(board.dump());
        EXPECT_EQ(board["port"], expected[k].sim->Path());
        EXPECT_EQ(board["baud"], 19200);
        EXPECT_EQ(board["error"], expected[k].error);
        EXPECT_EQ(board["exit_status"], expected[k].status);
        EXPECT_EQ(board["eeprom"], expected[k].eeprom);
        if (expected[k].flash.is_null()) {
            // Cut off in the middle of the write: part of the image went in, and no success is claimed.
            EXPECT_GT(board["flash"]["written"], 0);
            EXPECT_LT(board["flash"]["written"], 300);
            EXPECT_EQ(board["flash"]["ok"], false);
        } else {
            EXPECT_EQ(board["flash"], expected[k].flash);
        }
    }
    // None waited for another: the healthy ones ended inside the silent one's time-out.
    for (std::size_t k : {0u, 5u}) {
        EXPECT_LT(boards[k]["seconds"].get<double>(), boards[1]["seconds"].get<double>());
    }
    EXPECT_GE(boards[1]["seconds"].get<double>(), 2.0);

    holder.ClosePort();
    for (SimDevice* sim : {&healthy, &silent, &corrupt, &busy, &alsoHealthy}) EXPECT_TRUE(PortIsFree(sim->Path()));
    EXPECT_TRUE(unplugged.HasExited());
    ExpectProgrammed(healthy);
    ExpectProgrammed(alsoHealthy);
    corrupt.Stop();
    EXPECT_EQ(corrupt.Flash(), Holding(flash, 6144));  // written right; only its read-back was wrong
    busy.Stop();
    EXPECT_TRUE(busy.Received().empty());
}

TEST_F(Boards, CtrlCEndsEveryRunReleasesEveryPortAndSaysWhichWereLeftHalfDone)
{
    const std::vector<std::uint8_t> longer = PatternImage(2000, 3);
    WriteFile(files / "long.bin", longer);
    SimDevice done({"--erase-ms", "1"});
    // Silent after the 500th image byte, under a minute's time-out.
    SimDevice stuck({"--stop-after", std::to_string(FlashData + 500)});
    SimDevice alsoStuck({"--stop-after", std::to_string(FlashData + 500)});

    ChildProcess cli(
        QUILLMAR_CLI_PATH,
        WithPort({&done, &stuck, &alsoStuck}, {"--flash", files / "long.bin", "--verify", "--timeout", "60000"}));
    done.AwaitReceived(ExpectedConversation(longer, std::nullopt, true).size());
    stuck.AwaitReceived(FlashData + 501);
    alsoStuck.AwaitReceived(FlashData + 501);
    const auto signalled = std::chrono::steady_clock::now();
    cli.Signal(SIGINT);
    const ProcessResult r = cli.Wait(30s);
    ASSERT_FALSE(r.killed);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;

    EXPECT_TRUE(MessagesFor(r.err, done.Path()).empty()) << r.err;
    for (SimDevice* sim : {&stuck, &alsoStuck}) {
        EXPECT_EQ(MessagesFor(r.err, sim->Path()),
                  std::vector<std::string>{"interrupted: flash partly written, 500 of 2000 bytes"})
            << r.err;
    }
    const std::vector<std::string> table = Lines(r.out);
    ASSERT_EQ(table.size(), 5u) << r.out;
    EXPECT_TRUE(std::regex_match(table[1], std::regex(".* +2000 bytes written and verified +\\d+\\.\\d\\d s")))
        << table[1];
    for (std::size_t k : {2u, 3u}) {
        EXPECT_TRUE(std::regex_match(table[k],
                                     std::regex(".* +partly written, 500 of 2000 bytes: interrupted "
                                                "+\\d+\\.\\d\\d s")))
            << table[k];
    }
    EXPECT_EQ(table.back(), "1 of 3 boards succeeded");

    for (SimDevice* sim : {&done, &stuck, &alsoStuck}) EXPECT_TRUE(PortIsFree(sim->Path())) << sim->Path();
    done.Stop();
    EXPECT_EQ(done.Flash(), Holding(longer, 6144));
}

// A line per board, redrawn in place, where the terminal has the escape
// sequences and the rows for it; elsewhere each line says its port.
TEST_F(Boards, OnATerminalEachBoardHasALineRedrawnInPlace)
{
    const std::vector<std::uint8_t> longer = PatternImage(2000, 3);
    WriteFile(files / "long.bin", longer);
    const std::string serials[] = {"A50285BI", "A9X2KQ1M"};
    const struct {
        const char* name;
        std::vector<std::string> environment;
        unsigned short columns, rows;
        bool live;
    } cases[] = {
        {"a terminal", {"TERM=xterm-256color", "NO_COLOR"}, 120, 30, true},
        {"a narrow one", {"TERM=xterm"}, 60, 30, true},
        {"a terminal of unknown size", {"TERM=xterm"}, 0, 0, true},
        {"too few rows for the boards", {"TERM=xterm"}, 120, 3, false},
        {"a dumb terminal", {"TERM=dumb"}, 120, 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir links;
        // Names as long as the stable names of USB adapters.
        std::vector<std::unique_ptr<SimDevice>> sims;
        for (const std::string& serial : serials) {
            const std::string link = links / ("usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0");
            sims.push_back(std::make_unique<SimDevice>(std::vector<std::string>{"--baud", "115200", "--link", link}));
        }
        sims.push_back(std::make_unique<SimDevice>(std::vector<std::string>{"--silent"}));
        const std::vector<std::string> names = {links / ("usb-FTDI_FT232R_USB_UART_" + serials[0] + "-if00-port0"),
                                                links / ("usb-FTDI_FT232R_USB_UART_" + serials[1] + "-if00-port0"),
                                                sims[2]->Path()};
        std::vector<std::string> args;
        for (const std::string& name : names) args.insert(args.end(), {"--port", name});
        args.insert(args.end(), {"--flash", files / "long.bin", "--verify", "--baud", "115200", "--timeout", "500"});
        const TerminalRun run = OnATerminal(QUILLMAR_CLI_PATH, args, c.environment, c.columns, c.rows);
        ASSERT_EQ(run.result.status, 3) << run.screen;
        EXPECT_EQ(Lines(run.result.out).back(), "2 of 3 boards succeeded");
        EXPECT_EQ(Contains(run.screen, "\033"), c.live) << run.screen;

        const std::vector<std::string> screen = ScreenLines(run.screen);
        if (!c.live) {
            for (const std::string& line : screen) {
                EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                    return line.rfind(name + ": ", 0) == 0 || line.rfind("quillmar-cli: " + name + ": ", 0) == 0;
                })) << line;
            }
            EXPECT_EQ(MessagesFor(run.screen, names[2]), std::vector<std::string>{"Device not responding!"});
            continue;
        }
        // Left on the screen: the silent board's message above the lines,
        // then how each board ended, every line within the width.
        ASSERT_EQ(screen.size(), 4u) << run.screen;
        EXPECT_EQ(screen[0], "quillmar-cli: " + names[2] + ": Device not responding!");
        const std::size_t width = c.columns ? c.columns : 80;
        const std::regex ended(R"((\S+) +done in \d+\.\d\d s)");
        std::string shownNames[2];
        for (std::size_t k = 0; k < 2; ++k) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(screen[k + 1], m, ended)) << screen[k + 1];
            const std::string shown = shownNames[k] = m[1];
            if (shown.size() == names[k].size()) {
                EXPECT_EQ(shown, names[k]);
            } else {
                // Cut from the front, where such names all look alike.
                EXPECT_EQ(shown.substr(0, 3), "...");
                EXPECT_TRUE(Contains(names[k], shown.substr(3))) << shown;
            }
        }
        // Never so far that the adapters' serial numbers go.
        EXPECT_NE(shownNames[0], shownNames[1]);
        EXPECT_TRUE(std::regex_match(screen[3], std::regex(R"(\S+ +Device not responding!)"))) << screen[3];
        // On the way, each board's phase, bar and percentage.
        EXPECT_TRUE(std::regex_search(run.screen, std::regex(R"(Flash writing\.\.\. +\[#*-*\] +\d+%)"))) << run.screen;
        for (const std::string& line : Lines(run.screen)) {
            const std::string drawn = std::regex_replace(line, std::regex("\033\\[\\d*[AK]|\r"), "");
            if (drawn.rfind("quillmar-cli: ", 0) != 0) {
                EXPECT_LT(drawn.size(), width) << drawn;
            }
        }
    }
}

// A choice of boards that cannot run ends the command before any port
// opens: nothing reaches any device.
TEST_F(Boards, ChoicesThatCannotRunAreRefusedBeforeAnyPortOpens)
{
    SimDevice first;
    SimDevice second;
    const std::string link = files / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    fs::create_symlink(first.Path(), link);
    const std::string a = first.Path(), b = second.Path();
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--port", a, "--port", a, "--flash", flashFile}, "--port " + a + " is given twice"},
        {{"--port", a, "--port", link, "--flash", flashFile},
         "--port " + a + " and --port " + link + " are the same port"},
        {{"--port", a, "--port", b, "--read-flash", files / "flash.bin"},
         "--read-flash: reads one board into one file; give a single --port"},
        {{"--port", a, "--ports-matching", "vid=0403", "--read-eeprom", files / "e.bin"},
         "--read-eeprom: reads one board into one file; give a single --port"},
        {{"--port", a, "--port", b}, "Specify flash and/or EEPROM file"},
        {{"--port", a, "--port", b, "--flash", files / "missing.bin"},
         "flash image " + files / "missing.bin" + ": No such file or directory"},
        {{"--ports-matching", "vendor=FTDI", "--flash", flashFile},
         "--ports-matching: unknown key vendor; the keys are vid, pid, serial, product and path"},
        {{"--ports-matching", "vid=0403,", "--flash", flashFile},
         "--ports-matching: an empty term is not KEY=VALUE; the keys are vid, pid, serial, product and path, such as "
         "vid=0403,pid=6001"},
        {{"--port", a, b, "--flash", flashFile}, "The following argument was not expected: " + b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const ProcessResult r = Cli(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(Lines(r.err).front(), "quillmar-cli: " + c.said) << r.err;
        EXPECT_EQ(r.out, "");
    }

    // No port present matches: said, with the ports there are.
    const ProcessResult none = Cli({"--ports-matching", "serial=quillmar-test-*", "--flash", flashFile, "--json"});
    EXPECT_EQ(none.status, 2);
    const std::vector<std::string> said = Lines(none.err);
    ASSERT_GE(said.size(), 2u) << none.err;
    EXPECT_EQ(said[0], "quillmar-cli: no port matches serial=quillmar-test-*");
    EXPECT_TRUE(said[1] == "quillmar-cli: ports present:"
                || said[1] == "quillmar-cli: no serial ports are present: is the adapter plugged in?")
        << said[1];
    EXPECT_EQ(json::parse(none.out), json::array());

    // For a script, each board's object says why.
    const ProcessResult refused = Cli({"--port", a, "--port", b, "--flash", files / "missing.bin", "--json"});
    EXPECT_EQ(refused.status, 2);
    json boards;
    ASSERT_NO_THROW(boards = json::parse(refused.out)) << refused.out;
    ASSERT_EQ(boards.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(boards[k]["port"], k == 0 ? a : b);
        EXPECT_EQ(boards[k]["error"], "flash image " + files / "missing.bin" + ": No such file or directory");
        EXPECT_EQ(boards[k]["exit_status"], 2);
    }

    first.Stop();
    second.Stop();
    EXPECT_TRUE(first.Received().empty());
    EXPECT_TRUE(second.Received().empty());
}
