// SPDX-License-Identifier: MIT
// The Windows programs end to end under wine: quillmar-cli.exe, and the
// window driven through a real run (window_run.exe, on an X server), over
// the Win32 link against quillmar-sim on a pseudo-terminal that wine sees
// as COM10. Run by the Windows build's tests (tests/wine), which set up the
// wine and name the programs; skipped anywhere else.
#include "support/FaultRows.h"
#include "support/FormLayout.h"
#include "support/HostStream.h"
#include "support/Process.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

using namespace quillmar::test;
using namespace std::chrono_literals;

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Windows programs end their lines with \r\n.
std::string WithoutCarriageReturns(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool Contains(const std::vector<std::string>& lines, const std::regex& line)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, line); });
}

// wine opens COMn through the prefix's dosdevices/comn link.
class MappedPort {
public:
    MappedPort(const std::string& name, const std::string& target)
            : link_(std::filesystem::path(Env("WINEPREFIX")) / "dosdevices" / name)
    {
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(target, link_);
    }
    ~MappedPort()
    {
        std::error_code ignored;
        std::filesystem::remove(link_, ignored);
    }
    MappedPort(const MappedPort&) = delete;
    MappedPort& operator=(const MappedPort&) = delete;

private:
    std::filesystem::path link_;
};

class UnderWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Env("WINEPREFIX").empty() || Env("QUILLMAR_WINE").empty())
            GTEST_SKIP() << "not under the Windows build's tests";
    }

    // A path as the Windows programs name it: wine's drive Z: is the root.
    static std::string WindowsPath(const std::string& path) { return "Z:" + path; }

    std::string Image(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        WriteFile(files / name, bytes);
        return WindowsPath(files / name);
    }

    ProcessResult RunWindows(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit = 120s)
    {
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        ProcessResult r = ChildProcess(Env("QUILLMAR_WINE"), all).Wait(limit);
        r.out = WithoutCarriageReturns(r.out);
        r.err = WithoutCarriageReturns(r.err);
        return r;
    }

    TempDir files;
    const std::vector<std::uint8_t> flash = PatternImage(2000, 1);
    const std::vector<std::uint8_t> eeprom = PatternImage(100, 2);
};

// The fault table's rows a COM port can stage: the simulator as COM10, a
// port that does not exist as COM11.
const char* const WineFaults[] = {
    "never answers",
    "stops in the middle of the flash write",
    "hangs up in the middle of the flash write",
    "port path that does not exist",
};

std::vector<std::string> SimArgs(const Row& row)
{
    return row.port == Port::Sim ? row.sim : std::vector<std::string>{};
}

const char* ComPort(const Row& row)
{
    return row.port == Port::Missing ? "COM11" : "COM10";
}

std::vector<std::uint8_t> Received(const Row& row, bool verify)
{
    Row asked = row;
    asked.verify = verify;
    auto expected = Conversation(asked);
    if (row.received != Whole) expected.resize(std::min(row.received, expected.size()));
    return expected;
}

class CliUnderWine : public UnderWine {
protected:
    ProcessResult Cli(const std::vector<std::string>& args) { return RunWindows(Env("QUILLMAR_WINDOWS_CLI"), args); }
};

TEST_F(CliUnderWine, ProgramsAndVerifiesBothMemoriesOverCom10)
{
    SimDevice sim;
    MappedPort com10("com10", sim.Path());
    const ProcessResult r = Cli({"--port", "COM10", "--baud", "115200", "--flash", Image("flash.bin", flash),
                                 "--eeprom", Image("eeprom.eep", eeprom), "--verify"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "flash: 2000 bytes written and verified\nEEPROM: 100 bytes written and verified\n");
    const auto lines = Lines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "EEPORM veryfing... 100%");
    EXPECT_TRUE(Contains(lines, "Flash veryfing... 100%")) << r.err;

    sim.Stop();
    EXPECT_TRUE(sim.Received() == ExpectedConversation(flash, eeprom, true)) << "another conversation";
    const auto programmed = sim.Flash();
    ASSERT_GE(programmed.size(), flash.size());
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), programmed.begin()));
    const auto stored = sim.Eeprom();
    ASSERT_GE(stored.size(), eeprom.size());
    EXPECT_TRUE(std::equal(eeprom.begin(), eeprom.end(), stored.begin()));
}

// Several boards through the Win32 link at once, a thread each: two
// healthy ones, a silent one, and one missing, which fail alone.
TEST_F(CliUnderWine, ATrayOfBoardsRunsAtOnceAndOnlyTheFailingOnesFail)
{
    SimDevice first, second, silent({"--silent"});
    MappedPort com12("com12", first.Path()), com13("com13", second.Path()), com14("com14", silent.Path());
    const ProcessResult r =
        Cli({"--port", "COM12", "--port", "COM13", "--port", "COM14", "--port", "COM11", "--baud", "115200", "--flash",
             Image("flash.bin", flash), "--eeprom", Image("eeprom.eep", eeprom), "--verify", "--timeout", "1000"});
    EXPECT_EQ(r.status, 3) << r.err;
    const auto lines = Lines(r.err);
    EXPECT_TRUE(Contains(lines, "quillmar-cli: COM14: Device not responding!")) << r.err;
    EXPECT_TRUE(Contains(lines, "quillmar-cli: COM11: Com port error!")) << r.err;
    EXPECT_TRUE(Contains(lines, "COM12: EEPORM veryfing... 100%")) << r.err;
    EXPECT_TRUE(Contains(lines, "COM13: EEPORM veryfing... 100%")) << r.err;
    const auto table = Lines(r.out);
    ASSERT_EQ(table.size(), 6u) << r.out;
    for (const char* port : {"COM12", "COM13"}) {
        EXPECT_TRUE(Contains(table,
                             std::regex(std::string(port)
                                        + " +2000 bytes written and verified +100 bytes "
                                          "written and verified +\\d+\\.\\d\\d s")))
            << r.out;
    }
    EXPECT_EQ(table.back(), "2 of 4 boards succeeded");

    for (SimDevice* sim : {&first, &second}) {
        sim->Stop();
        EXPECT_TRUE(sim->Received() == ExpectedConversation(flash, eeprom, true)) << "another conversation";
    }
}

TEST_F(CliUnderWine, FaultsEndTheRunInTimeWithTheirMessage)
{
    for (const char* name : WineFaults) {
        const Row& row = FaultRow(name);
        SCOPED_TRACE(row.fault);
        SimDevice sim(SimArgs(row));
        MappedPort com10("com10", sim.Path());
        std::vector<std::string> args = {"--port",   ComPort(row),
                                         "--flash",  Image("flash.bin", row.flash.bytes),
                                         "--eeprom", Image("eeprom.eep", row.eeprom.bytes),
                                         "--verify"};
        args.insert(args.end(), row.cli.begin(), row.cli.end());
        const ProcessResult r = Cli(args);
        ASSERT_FALSE(r.killed);
        EXPECT_LE(r.elapsed, row.bound + 10s);  // wine's own start comes on top
        EXPECT_EQ(r.status, row.status) << r.err;
        for (const std::string& message : row.messages)
            EXPECT_TRUE(Contains(Lines(r.err), "quillmar-cli: " + message)) << r.err;
        const std::vector<std::string> results = Lines(r.out);
        EXPECT_EQ(results.size(), row.results.size()) << r.out;
        for (std::size_t k = 0; k < std::min(results.size(), row.results.size()); ++k)
            EXPECT_TRUE(Matches(results[k], row.results[k])) << results[k] << "\n  expected: " << row.results[k];
        sim.Stop();
        EXPECT_TRUE(sim.Received() == Received(row, true)) << sim.Received().size() << " bytes received";
    }
}

TEST_F(CliUnderWine, RefusesWhatIsNotASerialPortAndLeavesItAlone)
{
    WriteFile(files / "notes.txt", Bytes("keep me"));
    struct Case {
        std::string port;
        const char* advice;
    } cases[] = {
        {"COM11", "quillmar-cli: no such port: COM11"},
        {WindowsPath(files / "notes.txt"), "is not a serial port"},
        {WindowsPath(files.Path().string()), "is not a serial port"},
        {"NUL", "quillmar-cli: NUL is not a serial port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const ProcessResult r = Cli({"--port", c.port, "--flash", Image("flash.bin", flash)});
        EXPECT_EQ(r.status, 3) << r.err;
        const auto lines = Lines(r.err);
        ASSERT_GE(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0], "quillmar-cli: Com port error!");
        EXPECT_NE(lines[1].find(c.advice), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(files / "notes.txt"), Bytes("keep me"));
}

TEST_F(CliUnderWine, AnImageThatIsNoFileIsRefusedBeforeThePortOpens)
{
    const struct {
        std::string image;
        const char* why;
    } cases[] = {
        {WindowsPath(files.Path().string()), "Is a directory"},
        {"NUL", "not a regular file"},
        {WindowsPath(files / "no-such.bin"), "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        SimDevice sim;
        MappedPort com10("com10", sim.Path());
        const ProcessResult r = Cli({"--port", "COM10", "--flash", c.image, "--eeprom", Image("eeprom.eep", eeprom)});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(Lines(r.err), std::vector<std::string>{"quillmar-cli: flash image " + c.image + ": " + c.why});
        sim.Stop();
        EXPECT_TRUE(sim.Received().empty()) << "bytes sent for a refused image";
    }
}

// The rate goes into the DCB and reaches the line, and the reset lines
// wine cannot switch on a pseudo-terminal are passed over as on Linux.
// Not 250000: wine sets a rate termios has no constant for the old Linux
// way (38400 and a custom divisor), which a pseudo-terminal ignores.
TEST_F(CliUnderWine, TheChosenRateReachesTheLine)
{
    const std::pair<std::string, std::string> cases[] = {{"9600", "dtr"},
                                                         {"115200", "rts"},
                                                         {"230400", "dtr+rts"},
                                                         {"1000000", "none"},
                                                         {"57600", "R0 W50 R1 D1 W50 D0"}};
    for (const auto& [rate, reset] : cases) {
        SCOPED_TRACE(rate);
        SimDevice sim;
        MappedPort com10("com10", sim.Path());
        const ProcessResult r = Cli(
            {"--port", "COM10", "--baud", rate, "--reset", reset, "--flash", Image("flash.bin", flash), "--verify"});
        EXPECT_EQ(r.status, 0) << r.err;
        sim.Stop();
        EXPECT_EQ(sim.LineSettings(), std::vector<std::string>{rate + " 8N1"});
    }
}

// Every serial driver enters its ports in the registry; COM10 comes after
// COM2, as people count.
TEST_F(CliUnderWine, ListPortsNamesTheRegistrysPortsInTheirOrder)
{
    const std::string key = R"(HKLM\HARDWARE\DEVICEMAP\SERIALCOMM)";
    const std::pair<std::string, std::string> entries[] = {{R"(\Device\QuillmarTest10)", "COM10"},
                                                           {R"(\Device\QuillmarTest2)", "COM2"}};
    for (const auto& [device, port] : entries)
        ASSERT_EQ(RunWindows("reg", {"add", key, "/v", device, "/t", "REG_SZ", "/d", port, "/f"}).status, 0);
    const ProcessResult r = Cli({"--list-ports", "--plain"});
    for (const auto& entry : entries) RunWindows("reg", {"delete", key, "/v", entry.first, "/f"});

    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    const auto com2 = std::find(lines.begin(), lines.end(), "COM2");
    const auto com10 = std::find(lines.begin(), lines.end(), "COM10");
    ASSERT_NE(com2, lines.end()) << r.out;
    ASSERT_NE(com10, lines.end()) << r.out;
    EXPECT_LT(com2, com10) << r.out;
}

// A station on Windows: its ports found among the registry's by their COM
// names, the board programmed once with a number of its own, recorded.
TEST_F(CliUnderWine, AStationFindsItsBoardAmongTheRegistrysPorts)
{
    SimDevice sim({"--erase-ms", "1"});
    MappedPort com17("com17", sim.Path());
    const std::string key = R"(HKLM\HARDWARE\DEVICEMAP\SERIALCOMM)", device = R"(\Device\QuillmarStation17)";
    ASSERT_EQ(RunWindows("reg", {"add", key, "/v", device, "/t", "REG_SZ", "/d", "COM17", "/f"}).status, 0);
    const ProcessResult r = Cli({"--station",
                                 "--ports-matching",
                                 "path=com17",
                                 "--units",
                                 "1",
                                 "--settle",
                                 "50",
                                 "--flash",
                                 Image("flash.bin", flash),
                                 "--eeprom",
                                 Image("eeprom.eep", eeprom),
                                 "--verify",
                                 "--records",
                                 WindowsPath(files / "units.db"),
                                 "--serial-start",
                                 "4660",
                                 "--serial-at",
                                 "0",
                                 "--serial-format",
                                 "u16be"});
    RunWindows("reg", {"delete", key, "/v", device, "/f"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(Lines(r.err), std::regex("quillmar-cli: COM17: PASS 4660 in .*"))) << r.err;
    EXPECT_TRUE(Contains(Lines(r.out), std::regex("1 unit, 1 passed, 0 failed, .* units per hour"))) << r.out;
    sim.Stop();
    const auto stored = sim.Eeprom();
    ASSERT_GE(stored.size(), eeprom.size());
    EXPECT_EQ(stored[0], 0x12);
    EXPECT_EQ(stored[1], 0x34);
    EXPECT_TRUE(std::equal(eeprom.begin() + 2, eeprom.end(), stored.begin() + 2));
}

class WindowUnderWine : public UnderWine {
protected:
    // window_run.exe prints "status: TEXT" for every status change and
    // "error: TEXT" for every error box, which it closes with OK.
    std::vector<std::string> Window(const std::string& port, bool verify)
    {
        const ProcessResult r = RunWindows(
            Env("QUILLMAR_WINDOWS_WINDOW"),
            {port, "115200", Image("flash.bin", flash), Image("eeprom.eep", eeprom), verify ? "verify" : "no-verify"});
        EXPECT_FALSE(r.killed);
        EXPECT_EQ(r.status, 0) << r.err;
        return Lines(r.out);
    }
};

TEST_F(WindowUnderWine, StartProgramsAndVerifiesBothMemoriesOverCom10)
{
    SimDevice sim;
    MappedPort com10("com10", sim.Path());
    const auto lines = Window("COM10", true);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "status: Flash writing... 0%");
    EXPECT_TRUE(Contains(lines, "status: Flash veryfing... 100%"));
    EXPECT_TRUE(Contains(lines, "status: EEPROM writing... 100%"));
    EXPECT_EQ(lines.back(), "status: EEPORM veryfing... 100%");
    for (const std::string& line : lines) EXPECT_NE(line.rfind("error: ", 0), 0u) << line;
    sim.Stop();
    EXPECT_TRUE(sim.Received() == ExpectedConversation(flash, eeprom, true)) << "another conversation";
}

// A picked path shows in its field as Windows writes paths, and the run
// opens the path as it was picked.
TEST_F(WindowUnderWine, APickedPathShowsWindowsSeparatorsAndIsWhatTheRunOpens)
{
    SimDevice sim;
    MappedPort com10("com10", sim.Path());
    const std::string windows = Image("flash.bin", flash);  // Z:/tmp/...: wine's Z: is /
    std::string shown = windows;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    const ProcessResult r = RunWindows(Env("QUILLMAR_WINDOWS_WINDOW"), {"--drop", "COM10", "115200", windows});
    ASSERT_FALSE(r.killed);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "field: " + shown);
    EXPECT_EQ(lines[1], "recorded: " + windows);
    EXPECT_EQ(lines.back(), "status: Flash writing... 100%") << r.out;
    sim.Stop();
    EXPECT_TRUE(sim.Received() == ExpectedConversation(flash, std::nullopt, false)) << "another conversation";
}

// Windows' own style and Wine's Tahoma, as the window is seen under wine:
// every text shows whole in the place the layout gives it. Hinted to whole
// pixels, Windows' GDI draws Wine's Tahoma wider than the font's advances,
// "Baud Rate:" 59 px in 54 and the check box's text 131 px in 128.
TEST_F(WindowUnderWine, EveryTextFitsItsControlInWindowsOwnStyle)
{
    const ProcessResult r = RunWindows(Env("QUILLMAR_WINDOWS_WINDOW"), {"--texts"});
    ASSERT_FALSE(r.killed);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    EXPECT_TRUE(Contains(lines, "style: windowsvista")) << r.out;
    EXPECT_TRUE(Contains(lines, "font: Tahoma 11")) << r.out;

    struct Drawn {
        int left, top, width, height, hintWidth, hintHeight;
        double inkRight;
    };
    std::map<std::string, Drawn> drawn;
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        std::string tag, name;
        Drawn d{};
        if (fields >> tag >> name >> d.left >> d.top >> d.width >> d.height >> d.hintWidth >> d.hintHeight >> d.inkRight
            && tag == "text:")
            drawn[name] = d;
    }
    const auto texts = std::count_if(std::begin(FormLayout), std::end(FormLayout), ShowsAText);
    EXPECT_EQ(drawn.size(), static_cast<std::size_t>(texts)) << r.out;
    for (const LayoutRow& place : FormLayout) {
        if (!ShowsAText(place)) continue;
        SCOPED_TRACE(place.name);
        const auto found = drawn.find(place.name);
        ASSERT_NE(found, drawn.end()) << r.out;
        const Drawn& d = found->second;
        // A control grown to its text would lie under its neighbour.
        EXPECT_EQ(std::vector<int>({d.left, d.top, d.width, d.height}),
                  std::vector<int>({place.left, place.top, place.width, place.height}));
        EXPECT_LE(d.hintHeight, place.height);
        // A label's hint rounds a fractional advance up ("EEPROM:" is
        // 45.33 px in 45): what must fit is the ink.
        if (std::string(place.name).rfind("Label_", 0) == 0) {
            EXPECT_LE(d.inkRight, place.width);
        } else {
            EXPECT_LE(d.hintWidth, place.width);
        }
    }
}

TEST_F(WindowUnderWine, FaultsEndTheRunWithTheirErrorBox)
{
    for (const char* name : WineFaults) {
        const Row& row = FaultRow(name);
        SCOPED_TRACE(row.fault);
        SimDevice sim(SimArgs(row));
        MappedPort com10("com10", sim.Path());
        const auto lines = Window(ComPort(row), false);
        std::vector<std::string> errors;
        for (const std::string& line : lines)
            if (line.rfind("error: ", 0) == 0) errors.push_back(line.substr(7));
        EXPECT_EQ(errors, row.messages);
        sim.Stop();
        EXPECT_TRUE(sim.Received() == Received(row, false)) << sim.Received().size() << " bytes received";
    }
}

}  // namespace
