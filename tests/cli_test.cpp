// SPDX-License-Identifier: MIT
// quillmar-cli as scripts and people see it: exit status, stderr, the result
// on stdout, what reaches the device and what is left on disk.
#include "support/HostStream.h"
#include "support/Process.h"
#include "support/Pty.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include <csignal>
#include <unistd.h>

using namespace quillmar::test;
namespace fs = std::filesystem;

namespace {

// The rates --help offers: a system without a call for exact rates has no 250000.
const std::string OfferedRates = std::string("1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, ")
    + (QUILLMAR_EXACT_RATES ? "250000, " : "") + "460800, 500000, 921600, 1000000";

// Runs the built program to its end through RunProcess and hands back exit status, stdout and
// stderr apart. The tests rely on that split: results are looked for in out, progress and errors
// in err.
ProcessResult Cli(const std::vector<std::string>& args)
{
    return RunProcess(QUILLMAR_CLI_PATH, args);
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A byte as two upper-case hex digits.
std::string Hex(unsigned value)
{
    // The shift takes the high four bits and the mask the low four, so 0xD2 gives 'D' then '2'.
    // Higher bits are dropped, which makes the index stay within the sixteen digits.
    const char* digits = "0123456789ABCDEF";
    // The braces pick the string constructor that takes a list of characters, so the result is
    // exactly two letters, with a leading zero where needed: 7 gives "07".
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

// GoogleTest builds a new fixture object for each test, so each test gets its own TempDir. Tests
// that count the directory's entries depend on this: nothing from another test can be in it.
class CommandLine : public ::testing::Test {
protected:
    // Makes the bytes with PatternImage and leaves the writing to the overload below. The result
    // is the file's path, ready to stand in an argument list.
    std::string Image(const std::string& name, std::size_t size, unsigned seed = 0)
    {
        return Image(name, PatternImage(size, seed));
    }
    std::string Image(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        return files.Write(name, bytes);
    }
    TempDir files;
};

// Fills in the program's path for the two-argument calls below. The call inside has to be
// qualified: unqualified lookup would stop at this function, which does not take three arguments.
TerminalRun OnATerminal(const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    return quillmar::test::OnATerminal(QUILLMAR_CLI_PATH, args, environment);
}

}  // namespace

// With --verify and two images there are four phases, and the captured stderr must start with the
// first and end with the last. The line limit follows from 0%, 10% and so on to 100%, eleven lines
// a phase and so 44 in all.
TEST_F(CommandLine, SuccessfulRunExitsZeroWithAReadableLog)
{
    SimDevice sim;
    ProcessResult r = Cli({"--port", sim.Path(), "--baud", "115200", "--flash", Image("f.bin", 2000), "--eeprom",
                           Image("e.eep", 100), "--verify"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.err);
    // Not a terminal: one line per tenth of each phase, not one per byte.
    EXPECT_LE(lines.size(), 4u * 11u);
    // Phase names are compared letter for letter, here and in the terminal test's regular
    // expression, so a change of wording in the program has to be made in both.
    EXPECT_EQ(lines.front(), "Flash writing... 0%");
    EXPECT_EQ(lines.back(), "EEPORM veryfing... 100%");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Flash veryfing... 100%"), lines.end());
    EXPECT_EQ(r.out, "flash: 2000 bytes written and verified\nEEPROM: 100 bytes written and verified\n");
}

// Pins the numbers scripts branch on: 1 when the device holds something other than the image, 2
// when the command itself is wrong, 3 when the port or the device fails during the run.
TEST_F(CommandLine, ExitStatusTellsVerifyFailuresRunErrorsAndBadUsageApart)
{
    struct Case {
        const char* name;
        // The options also decide whether a simulator exists. The "no image" row gives --erase-ms
        // only to have one, since its arguments contain PORT.
        std::vector<std::string> simOptions;  // empty: no device at all
        std::vector<std::string> args;        // "PORT" is replaced by the device's path
        int status;
        std::string stderrHas;
    } cases[] = {
        {"verify failed",
         {"--corrupt-flash", "5"},
         {"--port", "PORT", "--flash", "FLASH", "--verify"},
         1,
         "quillmar-cli: flash verify failed at 0x0005: expected 0x"},
        {"silent device",
         {"--silent"},
         {"--port", "PORT", "--flash", "FLASH", "--timeout", "200"},
         3,
         "quillmar-cli: Device not responding!\n"},
        {"no such port",
         {},
         {"--port", "/nonexistent/ttyUSB7", "--flash", "FLASH"},
         3,
         "quillmar-cli: Com port error!\n"},
        {"no image", {"--erase-ms", "1"}, {"--port", "PORT"}, 2, "quillmar-cli: Specify flash and/or EEPROM file\n"},
        {"no port", {}, {"--flash", "FLASH"}, 2, "--port"},
        {"unknown option", {}, {"--port", "x", "--frobnicate"}, 2, "quillmar-cli: "},
    };
    const std::string flash = Image("f.bin", 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SimDevice> sim;
        // The optional is local to the loop, so each simulator is gone before the next row starts,
        // and rows without options run with none at all.
        if (!c.simOptions.empty()) sim.emplace(c.simOptions);
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            // Reads the path through the optional, so a row that uses PORT must have simulator
            // options; on an empty optional this would be undefined behaviour.
            if (a == "PORT") a = sim->Path();
            if (a == "FLASH") a = flash;
        }
        ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // A search and not a full comparison, because stderr may also hold progress lines, and
        // because the verify message goes on with byte values that depend on the pattern.
        EXPECT_TRUE(Contains(r.err, c.stderrHas)) << r.err;
    }
}

// Each mistake ends the command before the port opens: nothing reaches the
// device, the reason is one line that names the file, and the status is 2.
TEST_F(CommandLine, ChecksBeforeTheBoardIsTouchedSendNothing)
{
    const std::string eeprom = Image("settings.eep", 100);
    const std::string flash = Image("firmware.bin", 300);
    // 7000 bytes is more than the 6144 the device reads back, which is what makes --verify-only
    // refuse this file.
    const std::string big = Image("big.bin", 7000);
    struct Case {
        std::vector<std::string> args;
        std::string said;  // the whole of stderr, after "quillmar-cli: "
    } cases[] = {
        {{"--flash", files / "missing.bin", "--eeprom", eeprom},
         "flash image " + files / "missing.bin" + ": No such file or directory"},
        {{"--flash", big, "--verify-only"},
         "flash image " + big + " is 7000 bytes; the device reads back only 6144, so it cannot be verified"},
        {{"--read-flash", files / "no-such-dir/dump.bin"},
         "cannot save the flash read-back as " + files / "no-such-dir/dump.bin" + ": No such file or directory"},
        {{"--read-eeprom", files.Path().string()},
         "cannot save the EEPROM read-back as " + files.Path().string() + ": Is a directory"},
        {{"--read-eeprom", "/dev/null"}, "cannot save the EEPROM read-back as /dev/null: not a regular file"},
        {{"--flash", flash, "--read-flash", files / "dump.bin"},
         "--read-flash: --flash names the flash already; give one of the two"},
        {{"--verify-only"}, "--verify-only: needs --flash and/or --eeprom to compare"},
        {{"--verify"}, "Specify flash and/or EEPROM file"},
        {{"--baud", "abc", "--flash", flash},
         "--baud: abc is not a rate quillmar-cli sets; use one of " + OfferedRates},
        {{"--baud", "12345", "--flash", flash},
         "--baud: 12345 is not a rate quillmar-cli sets; use one of " + OfferedRates},
        {{"--baud", " 9600", "--flash", flash},
         "--baud:  9600 is not a rate quillmar-cli sets; use one of " + OfferedRates},
        {{"--timeout", "0", "--flash", flash}, "--timeout: 0 is not a time-out; give milliseconds from 1 to 3600000"},
        {{"--timeout", "99999999999", "--flash", flash},
         "--timeout: 99999999999 is not a time-out; give milliseconds from 1 to 3600000"},
        {{"--format", "elf", "--flash", flash}, "--format: elf is not auto, raw or ihex"},
        {{"--reset", "dsr", "--flash", flash},
         "--reset: dsr is not dtr, rts, dtr+rts, none or a sequence such as \"D1 W100 D0 W100\""},
        {{"--reset", "D1 W100 D2", "--flash", flash}, "--reset: \"D2\": D and R take 1 or 0"},
        {{"--reset", "D1 W10001", "--flash", flash}, "--reset: \"W10001\": W takes milliseconds from 0 to 10000"},
    };
    // One simulator serves all rows, so a single look at its record after the loop proves that
    // none of them sent a byte.
    SimDevice sim;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args = {"--port", sim.Path()};
        // The row's own arguments follow a working --port, so the port can't be the cause of the
        // refusal.
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 2);
        // The whole of stderr is compared, so a second message, a usage text or a progress line
        // would fail the row. The echoed value keeps its form: " 9600" appears with its leading
        // space.
        EXPECT_EQ(r.err, "quillmar-cli: " + c.said + "\n");
        EXPECT_EQ(r.out, "");
    }
    // The row that gives both --flash and --read-flash names this file; a refused command must not
    // have created it.
    EXPECT_FALSE(fs::exists(files / "dump.bin"));
    // The simulator is stopped before its record is read, the order kept wherever this file looks
    // at what a device received.
    sim.Stop();
    EXPECT_TRUE(sim.Received().empty());
}

TEST_F(CommandLine, ReadingTheDeviceSavesItsMemoriesByteForByte)
{
    // The inputs are as long as what the device reads back, 6144 bytes of flash and 512 of EEPROM,
    // so the saved files can be compared whole. The seeds differ between the two memories.
    const std::string flashIn = Image("flash-in.bin", 6144, 3);
    const std::string eepromIn = Image("eeprom-in.bin", 512, 4);
    struct Case {
        std::vector<std::string> args;
        const char* flashFile;   // where the flash went
        const char* eepromFile;  // where the EEPROM went
        // Without --format the name decides: .bin is saved raw, .hex and .eep as Intel HEX. The
        // last two rows show --format winning over the name, "eeprom.hex" with raw being saved as
        // plain bytes.
        bool hex;                // as Intel HEX
        std::vector<std::string> out;
    } cases[] = {
        {{"--read-flash", "FILES/flash.bin", "--read-eeprom", "FILES/eeprom.bin"},
         "flash.bin",
         "eeprom.bin",
         false,
         {"flash: read 6144 bytes into FILES/flash.bin", "EEPROM: read 512 bytes into FILES/eeprom.bin"}},
        {{"--read-flash", "FILES/flash.hex", "--read-eeprom", "FILES/eeprom.eep"},
         "flash.hex",
         "eeprom.eep",
         true,
         {"flash: read 6144 bytes into FILES/flash.hex", "EEPROM: read 512 bytes into FILES/eeprom.eep"}},
        {{"--read-flash", "FILES/flash.dump", "--format", "ihex"},
         "flash.dump",
         nullptr,
         true,
         {"flash: read 6144 bytes into FILES/flash.dump"}},
        {{"--read-eeprom", "FILES/eeprom.hex", "--format", "raw"},
         nullptr,
         "eeprom.hex",
         false,
         {"EEPROM: read 512 bytes into FILES/eeprom.hex"}},
    };
    // Returns the bytes a saved file stands for. Intel HEX goes through objcopy into
    // converted.bin, which each later call overwrites, so one such file is left at the end and is
    // counted there.
    auto contents = [&](const std::string& path, bool hex) {
        if (!hex) return ReadFile(path);
        // Read back by the toolchain, not by the code that wrote it.
        const std::string raw = files / "converted.bin";
        ProcessResult r = RunProcess(AVR_OBJCOPY, {"-I", "ihex", "-O", "binary", path, raw});
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadFile(raw);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        SimDevice sim({"--flash-in", flashIn, "--eeprom-in", eepromIn});
        std::vector<std::string> args = {"--port", sim.Path()};
        // rfind with position 0 looks only at the start, which makes it a prefix test.
        // "FILES/flash.bin" loses its six-character prefix and becomes flash.bin inside the
        // temporary directory; other arguments pass unchanged.
        for (std::string a : c.args) args.push_back(a.rfind("FILES/", 0) == 0 ? files / a.substr(6) : a);
        ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> out = c.out;
        // Each expected line must contain FILES/, since replace throws when find gives npos.
        for (std::string& line : out) line.replace(line.find("FILES/"), 6, files.Path().string() + "/");
        EXPECT_EQ(Lines(r.out), out);

        sim.Stop();
        // The read sequences alone: nothing erased, nothing written.
        std::string expected = "biv";
        // The flash is asked for before the EEPROM. Both files give "bivrfreq", the EEPROM alone
        // "bivreq"; any further command to the device would make the strings differ.
        if (c.flashFile) expected += "rf";
        if (c.eepromFile) expected += "re";
        EXPECT_EQ(sim.Received(), Bytes(expected + "q"));
        // Compared with the input file and not with the saved one, so this shows the device's
        // flash unchanged even in the row that reads only the EEPROM.
        EXPECT_EQ(sim.Flash(), ReadFile(flashIn));
        if (c.flashFile) {
            EXPECT_EQ(contents(files / c.flashFile, c.hex), sim.Flash());
        }
        if (c.eepromFile) {
            EXPECT_EQ(contents(files / c.eepromFile, c.hex), sim.Eeprom());
        }
        // Removes the row's output so the count after the loop sees leftovers only. A null name
        // marks a memory the row did not read.
        for (const char* name : {c.flashFile, c.eepromFile}) {
            if (name) fs::remove(files / name);
        }
    }
    // The three are flash-in.bin, eeprom-in.bin and converted.bin. A temporary file left beside a
    // saved read-back would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(files.Path()), fs::directory_iterator()),
              3);  // inputs and the conversion
}

TEST_F(CommandLine, AReadThatBreaksOffLeavesNoFileBehind)
{
    // What was there before stays; no half-written file appears beside it.
    const std::string kept = Image("settings.eep", Bytes("the old backup"));
    // The device gives 300 of the 512 EEPROM bytes and then falls silent, so the run ends by the
    // 300 ms time-out and not by an error on the port.
    SimDevice sim({"--short-eeprom", "300"});
    ProcessResult r = Cli({"--port", sim.Path(), "--read-eeprom", kept, "--timeout", "300"});
    EXPECT_EQ(r.status, 3);
    // Only the last line is compared, because the progress of the read that broke off comes before
    // it on stderr.
    EXPECT_EQ(Lines(r.err).back(), "quillmar-cli: Device not responding!");
    EXPECT_EQ(r.out, "EEPROM: not read, 300 of 512 bytes came, nothing saved: Device not responding!\n");
    EXPECT_EQ(ReadFile(kept), Bytes("the old backup"));
    // The old backup is the one entry allowed, so a partial file under any other name fails the
    // test too.
    EXPECT_EQ(std::distance(fs::directory_iterator(files.Path()), fs::directory_iterator()), 1);
}

TEST_F(CommandLine, VerifyOnlyComparesWithoutErasingOrWriting)
{
    // Both images are shorter than their memories, so the comparison has to stop at the image's
    // end. They are kept as vectors because the expected messages quote single bytes from them.
    const auto flash = PatternImage(2000, 1);
    const auto eeprom = PatternImage(100, 2);
    const std::string flashFile = Image("f.bin", flash);
    const std::string eepromFile = Image("e.eep", eeprom);
    struct Case {
        const char* name;
        // A corrupted address reads back with all its bits inverted, hence the ^ 0xFF in the
        // expected text: a stored 0x3C would be reported as 0xC3. Address 1234 is 4 * 256 + 210,
        // printed as 0x04D2, and 99 is 0x0063.
        std::vector<std::string> fault;
        int status;
        std::vector<std::string> out;
    } cases[] = {
        {"a matching device", {}, 0, {"flash: 2000 bytes match " + flashFile, "EEPROM: 100 bytes match " + eepromFile}},
        {"a flash that differs",
         {"--corrupt-flash", "1234"},
         1,
         {"flash: differs from " + flashFile + " at 0x04D2 (expected 0x" + Hex(flash[1234]) + ", read 0x"
              + Hex(flash[1234] ^ 0xFF) + ")",
          "EEPROM: 100 bytes match " + eepromFile}},
        {"an EEPROM that differs",
         {"--corrupt-eeprom", "99"},
         1,
         {"flash: 2000 bytes match " + flashFile,
          "EEPROM: differs from " + eepromFile + " at 0x0063 (expected 0x" + Hex(eeprom[99]) + ", read 0x"
              + Hex(eeprom[99] ^ 0xFF) + ")"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The device starts out holding the very files it is compared with, so a difference can
        // come only from the row's fault option.
        std::vector<std::string> simOptions = {"--flash-in", flashFile, "--eeprom-in", eepromFile};
        simOptions.insert(simOptions.end(), c.fault.begin(), c.fault.end());
        SimDevice sim(simOptions);
        ProcessResult r = Cli({"--port", sim.Path(), "--flash", flashFile, "--eeprom", eepromFile, "--verify-only"});
        EXPECT_EQ(r.status, c.status) << r.err;
        // Both lines are expected in each row: a difference in the flash does not keep the EEPROM
        // from being compared.
        EXPECT_EQ(Lines(r.out), c.out);
        sim.Stop();
        EXPECT_EQ(sim.Received(), Bytes("bivrfreq"));
        // Holds for the corrupted rows as well, since the fault alters what is read and not what
        // Flash() returns. After the 2000 image bytes come 4144 of 0xFF.
        EXPECT_EQ(sim.Flash(), Concat({flash, std::vector<std::uint8_t>(6144 - 2000, 0xFF)}));
    }
}

// One object on stdout whatever happened, parsed as a script would.
TEST_F(CommandLine, JsonGivesEveryMemorysResultAndTheRunsEnd)
{
    const auto flash = PatternImage(2000, 1);
    const std::string flashFile = Image("f.bin", flash);
    const std::string eepromFile = Image("e.eep", 100, 2);
    using nlohmann::json;
    // Builds the object expected for an image whose bytes were all written. verified has three
    // states: null when no check was asked for, otherwise true or false.
    auto written = [](const std::string& file, std::size_t bytes, json verified, json mismatch, bool ok) {
        // nlohmann::json turns a braced list into an object when each element is a pair that
        // starts with a string, which is why these nested braces aren't an array.
        return json{{"action", "write"}, {"file", file},         {"format", "raw"},      {"bytes", bytes},
                    {"written", bytes},  {"verified", verified}, {"mismatch", mismatch}, {"ok", ok}};
    };
    struct Case {
        const char* name;
        std::vector<std::string> fault;
        std::vector<std::string> args;
        // A memory the command did not name is null, not an object with zeros. For one that was
        // named, format tells what was used: e.eep holds plain bytes and is "raw", while
        // backup.eep is saved as "ihex" going by its name.
        json flash, eeprom;
        // Null after a failed verify too: a mismatch is a result, told by ok and the exit status.
        // The row that stops in the EEPROM block shows written equal to bytes with ok false, so a
        // script has to go by ok.
        json error;
        int status;
    } cases[] = {
        {"success",
         {},
         {"--flash", flashFile, "--eeprom", eepromFile, "--verify"},
         written(flashFile, 2000, true, nullptr, true),
         written(eepromFile, 100, true, nullptr, true),
         nullptr,
         0},
        {"a flash verify that failed",
         {"--corrupt-flash", "7"},
         {"--flash", flashFile, "--eeprom", eepromFile, "--verify"},
         written(flashFile, 2000, false, {{"address", 7}, {"expected", flash[7]}, {"found", flash[7] ^ 0xFF}}, false),
         written(eepromFile, 100, true, nullptr, true),
         nullptr,
         1},
        {"a device that stops answering in the EEPROM block",
         {"--stop-after", "2100"},
         {"--flash", flashFile, "--eeprom", eepromFile, "--timeout", "300"},
         written(flashFile, 2000, nullptr, nullptr, true),
         {{"action", "write"},
          {"file", eepromFile},
          {"format", "raw"},
          {"bytes", 100},
          {"written", 100},
          {"verified", nullptr},
          {"mismatch", nullptr},
          {"ok", false}},
         "Device not responding!",
         3},
        {"a read",
         {},
         {"--read-eeprom", files / "backup.eep"},
         nullptr,
         {{"action", "read"},
          {"file", files / "backup.eep"},
          {"format", "ihex"},
          {"bytes", 512},
          {"written", 0},
          {"verified", nullptr},
          {"mismatch", nullptr},
          {"ok", true}},
         nullptr,
         0},
        {"an image refused before the run",
         {},
         {"--flash", files / "missing.bin"},
         {{"action", "write"},
          {"file", files / "missing.bin"},
          {"format", "raw"},
          {"bytes", 0},
          {"written", 0},
          {"verified", nullptr},
          {"mismatch", nullptr},
          {"ok", false}},
         nullptr,
         "flash image " + files / "missing.bin" + ": No such file or directory",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDevice sim(c.fault);
        // The port and rate are the same for each row, including the one refused before the run,
        // whose object must still report them.
        std::vector<std::string> args = {"--port", sim.Path(), "--baud", "57600", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        json result;
        // parse takes the whole of stdout and throws on anything after the first value, so a stray
        // line of text fails here. ASSERT ends the test before the lookups below use a result that
        // isn't there.
        ASSERT_NO_THROW(result = json::parse(r.out)) << r.out;
        ASSERT_TRUE(result.is_object());
        EXPECT_EQ(result["port"], sim.Path());
        EXPECT_EQ(result["baud"], 57600);
        EXPECT_EQ(result["flash"], c.flash);
        EXPECT_EQ(result["eeprom"], c.eeprom);
        EXPECT_EQ(result["error"], c.error);
        EXPECT_EQ(result["exit_status"], c.status);
        ASSERT_TRUE(result["seconds"].is_number());
        EXPECT_LT(result["seconds"].get<double>(), 30.0);
        // The seven are port, baud, flash, eeprom, error, exit_status and seconds. A new key in
        // the program's output fails here until the test is told of it.
        EXPECT_EQ(result.size(), 7u) << result.dump();
    }
}

// The program runs on a pseudo-terminal and everything it draws is kept in screen. The test then
// works out what a person would still see after all the redrawing, line by line.
TEST_F(CommandLine, OnATerminalEachPhaseIsRedrawnInPlaceAndLeavesOneLine)
{
    const std::string flash = Image("f.bin", 2000);
    const std::string eeprom = Image("e.eep", 100);
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        // Tells whether any escape character may appear. The last row keeps a TERM that allows
        // them, so there it is NO_COLOR=1 that turns them off.
        bool escapes;
    } cases[] = {
        {"a terminal", {"TERM=xterm-256color", "NO_COLOR"}, true},
        {"a dumb terminal", {"TERM=dumb", "NO_COLOR"}, false},
        {"no colour asked for", {"TERM=xterm", "NO_COLOR=1"}, false},
    };
    // Group 1 is the phase and group 2 the byte count, which is checked apart below. The two raw
    // strings join into one pattern that a finished line must match in full.
    const std::regex finished(R"((Flash writing|Flash veryfing|EEPROM writing|EEPORM veryfing) +100%  )"
                              R"((\d+) B  \d+\.\d\d s  [0-9.]+ [kM]?B/s)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDevice sim({"--baud", "115200"});
        const TerminalRun run =
            OnATerminal({"--port", sim.Path(), "--baud", "115200", "--flash", flash, "--eeprom", eeprom, "--verify"},
                        c.environment);
        ASSERT_EQ(run.result.status, 0) << run.screen;
        EXPECT_EQ(run.result.out, "flash: 2000 bytes written and verified\nEEPROM: 100 bytes written and verified\n");
        EXPECT_EQ(Contains(run.screen, "\033"), c.escapes) << run.screen;

        // What stays on the screen: one line per phase, each as it finished.
        std::vector<std::string> left;
        for (std::string line : Lines(run.screen)) {
            // Each redraw starts with a carriage return, so only the text after the last one is
            // still visible. A line without any is taken from position 0.
            line = line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
            // The escape clears to the end of the line, so it and what follows are cut off. Blanks
            // at the end are trimmed next, as they can't be seen.
            if (auto at = line.find("\033[K"); at != std::string::npos) line.erase(at);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            left.push_back(line);
        }
        // Stops the test on a wrong count, because the loop below indexes an array of four with
        // the same k.
        ASSERT_EQ(left.size(), 4u) << run.screen;
        // The counts differ by phase. Writing the flash covers the 2000 image bytes but verifying
        // reads all 6144; writing the EEPROM covers all 512 but verifying ends with the image's
        // 100.
        const char* bytes[] = {"2000", "6144", "512", "100"};
        for (std::size_t k = 0; k < left.size(); ++k) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(left[k], m, finished)) << left[k];
            // A failed match leaves m empty, so the group is looked at only after a match; the
            // line itself has been reported above by then.
            if (m.size() > 2) {
                EXPECT_EQ(m[2], bytes[k]);
            }
        }
        // On the way: a bar, the percentage, and the bytes done of the total.
        EXPECT_TRUE(std::regex_search(run.screen, std::regex(R"(Flash writing\.\.\. +\[#*-*\] +\d+%  \d+/2000 B)")))
            << run.screen;
    }
}

TEST_F(CommandLine, QuietDropsTheProgressNeverTheErrors)
{
    const std::string flash = Image("f.bin", 500);
    {
        // The inner block ends this simulator before the second one starts. The short -q is tried
        // here and the long --quiet below.
        SimDevice sim;
        ProcessResult r = Cli({"--port", sim.Path(), "--flash", flash, "--verify", "-q"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "flash: 500 bytes written and verified\n");
    }
    // The device stops after 100 bytes, of which the report counts 92 as image. The limit thus
    // covers 8 bytes more than the image, and a change to what is exchanged ahead of it would move
    // the 92.
    SimDevice silent({"--stop-after", "100"});
    ProcessResult r = Cli({"--port", silent.Path(), "--flash", flash, "--quiet", "--timeout", "300"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "quillmar-cli: Device not responding!\n");
    EXPECT_EQ(r.out, "flash: partly written, 92 of 500 bytes: Device not responding!\n");
}

// A greeting tried again is said on the terminal and given as an event
// to a program following the run, both.
TEST_F(CommandLine, ARetryIsBothSaidAndStreamed)
{
    // A silent device never answers, so one retry means two tries in all, and the run still ends
    // with status 3. Descriptor 2 is stderr, which brings the message and the event stream
    // together in r.err.
    SimDevice sim({"--silent"});
    ProcessResult r = Cli({"--port", sim.Path(), "--flash", Image("f.bin", 10), "--retries", "1", "--timeout", "300",
                           "--progress-fd", "2"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Contains(r.err, "quillmar-cli: no answer to the greeting; reset, try 2 of 2\n")) << r.err;
    // ordered_json keeps the keys as listed, so dump() gives the same text as the stream. Plain
    // json would sort them and put "attempt" first, and the search below compares text.
    const std::string retry =
        nlohmann::ordered_json({{"port", sim.Path()}, {"event", "retrying"}, {"attempt", 2}, {"attempts", 2}}).dump();
    EXPECT_TRUE(Contains(r.err, retry + "\n")) << r.err;
}

// A program that follows the run reads its events, one JSON object a line,
// on the descriptor it names.
TEST_F(CommandLine, TheProgressStreamGivesEveryEventAsAJsonLine)
{
    SimDevice sim({"--corrupt-flash", "7"});
    ProcessResult r = Cli({"--port", sim.Path(), "--flash", Image("f.bin", 2000), "--eeprom", Image("e.eep", 100),
                           "--verify", "--quiet", "--progress-fd", "2"});
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> events;
    // lastDone holds the highest count of the current phase, and progressLines runs on over all
    // phases.
    std::uint64_t lastDone = 0, progressLines = 0;
    for (const std::string& line : Lines(r.err)) {
        // The note on where the verify failed shares stderr with the stream.
        if (line.rfind("quillmar-cli: ", 0) == 0) continue;
        // With false as the third argument a line that isn't JSON gives a discarded value and no
        // exception, so the assertion below can print the line at fault.
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(event.is_object()) << line;
        EXPECT_EQ(event["port"], sim.Path());
        const std::string name = event["event"];
        if (name == "progress") {
            const std::uint64_t done = event["done"];
            // Strictly greater, so a repeated count fails, and so does a first progress line that
            // reports 0.
            EXPECT_GT(done, lastDone) << line;
            EXPECT_LE(done, event["total"].get<std::uint64_t>()) << line;
            lastDone = done;
            ++progressLines;
            continue;
        }
        // Any event other than progress resets the count, because the next phase starts again from
        // zero.
        lastDone = 0;
        if (name == "phase_started") {
            events.push_back(name + " " + event["memory"].get<std::string>() + " " + event["action"].get<std::string>()
                             + " " + std::to_string(event["total"].get<int>()));
        } else if (name == "phase_ended") {
            events.push_back(name + " " + event["outcome"].get<std::string>());
        } else if (name == "mismatch") {
            events.push_back(name + " " + event["memory"].get<std::string>() + " "
                             + std::to_string(event["address"].get<int>()));
        } else {
            events.push_back(name);
        }
    }
    // The mismatch closes the flash verify with its own outcome, yet both EEPROM phases still
    // follow and the run ends in the usual way. The totals are the per-phase counts the terminal
    // shows: 2000, 6144, 512 and 100.
    EXPECT_EQ(events,
              (std::vector<std::string>{"phase_started flash write 2000", "phase_ended complete",
                                        "phase_started flash verify 6144", "mismatch flash 7", "phase_ended mismatch",
                                        "phase_started eeprom write 512", "phase_ended complete",
                                        "phase_started eeprom verify 100", "phase_ended complete", "run_ended"}));
    // A line when the percentage changes, not one a byte.
    EXPECT_LE(progressLines, 4u * 100u);

    // An error as a value, with its words.
    const std::string missing = files / "no-such-port";
    ProcessResult unopened = Cli({"--port", missing, "--flash", Image("g.bin", 10), "--quiet", "--progress-fd", "2"});
    EXPECT_EQ(unopened.status, 3);
    const auto lines = Lines(unopened.err);
    // The error in plain words shares stderr with the stream, so the event is found by its opening
    // brace. Indexing an empty line is allowed: position 0 of an empty string reads as the null
    // character.
    const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l[0] == '{'; });
    ASSERT_NE(error, lines.end()) << unopened.err;
    // Compared as parsed values, so the order of the keys doesn't matter here, unlike in the retry
    // test.
    EXPECT_EQ(nlohmann::json::parse(*error),
              (nlohmann::json{{"port", missing},
                              {"event", "error"},
                              {"kind", "port_error"},
                              {"memory", nullptr},
                              {"open_failure", "not_found"},
                              {"detail", missing},
                              {"message", "Com port error!"}}));

    // A descriptor that isn't open is a usage error with status 2, found before the device is sent
    // anything. The test needs 9 to be closed in the program it starts.
    SimDevice untouched;
    ProcessResult bad = Cli({"--port", untouched.Path(), "--flash", Image("g.bin", 10), "--progress-fd", "9"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(Contains(bad.err, "--progress-fd 9: Bad file descriptor")) << bad.err;
    untouched.Stop();
    EXPECT_TRUE(untouched.Received().empty());
}

// The simulator paces at whatever rate the host set, and says what that was.
// 250000 has no termios constant: a system without a call for exact rates
// refuses it as it reads the options, offers it nowhere, and sends nothing.
TEST_F(CommandLine, EveryOfferedRateReachesTheDevice)
{
    const auto image = PatternImage(16);
    const std::string flash = Image("f.bin", image);
    // The rates are written out and not taken from OfferedRates, so that 250000 is tried on each
    // system, whether it is to work or to be refused.
    for (const char* rate : {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "230400", "250000",
                             "460800", "500000", "921600", "1000000"}) {
        SCOPED_TRACE(rate);
        SimDevice sim({"--baud", "line"});
        ProcessResult r = Cli({"--port", sim.Path(), "--baud", rate, "--flash", flash, "--quiet"});
        // The macro is tested as an ordinary value, so both branches are compiled on each system
        // and only one is taken.
        if (!QUILLMAR_EXACT_RATES && std::string(rate) == "250000") {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(
                r.err,
                "quillmar-cli: --baud: 250000 is not a rate quillmar-cli sets; use one of " + OfferedRates + "\n");
            EXPECT_EQ(Cli({"--help"}).out.find("250000"), std::string::npos);
            sim.Stop();
            EXPECT_TRUE(sim.Received().empty());
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        sim.Stop();
        // The list must hold exactly one entry, such as "9600 8N1", so a rate set on the way to
        // the right one would show as a second entry and fail.
        EXPECT_EQ(sim.LineSettings(), std::vector<std::string>{std::string(rate) + " 8N1"});
        // Shows that the data also arrived intact at this rate: the 16 image bytes, then 6128 of
        // 0xFF.
        EXPECT_EQ(sim.Flash(), Concat({image, std::vector<std::uint8_t>(6144 - 16, 0xFF)}));
    }
}

TEST_F(CommandLine, HelpAndVersion)
{
    ProcessResult help = Cli({"--help"});
    EXPECT_EQ(help.status, 0);
    // "Example" is no option but a word the help text must contain, so the list also keeps the
    // worked example from being dropped.
    for (const char* option :
         {"--port", "--ports-matching", "--baud", "--flash", "--eeprom", "--verify", "--verify-only", "--read-flash",
          "--read-eeprom", "--format", "--reset", "--timeout", "--json", "--quiet", "--progress-fd", "Example"})
        EXPECT_TRUE(Contains(help.out, option)) << option;
    // No type labels from the option parser in the text people read.
    EXPECT_FALSE(Contains(help.out, ":POSITIVE")) << help.out;

    ProcessResult version = Cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("quillmar-cli ") + QUILLMAR_VERSION + "\n");
}

// The doctor on any system: the port asked for, missing or opened for
// real and released, whatever else the machine holds.
TEST_F(CommandLine, TheDoctorLooksAtThePortAskedFor)
{
    // Keeps only the checks for one port and turns each into "status id", in the order the doctor
    // gave them. Ports that really exist on the machine are filtered out this way and can't change
    // the result.
    const auto checksOf = [](const ProcessResult& r, const std::string& port) {
        std::vector<std::string> said;
        const nlohmann::json out = nlohmann::json::parse(r.out);
        for (const nlohmann::json& c : out["checks"])
            if (c["port"] == port) said.push_back(c["status"].get<std::string>() + " " + c["id"].get<std::string>());
        return said;
    };
    const std::string missing = files / "ttyUSB7";
    // A missing port gives a single failed check and status 1; stdout must still be whole JSON, as
    // checksOf parses it.
    const ProcessResult gone = Cli({"doctor", "--json", "--port", missing});
    EXPECT_EQ(gone.status, 1) << gone.err;
    EXPECT_EQ(checksOf(gone, missing), std::vector<std::string>{"fail no-port"});

    SimDevice sim;
    const ProcessResult opened = Cli({"doctor", "--json", "--port", sim.Path(), "--open"});
    const std::vector<std::string> said = checksOf(opened, sim.Path());
    // Must stop the test when the list is empty, since front() and back() on an empty vector are
    // undefined.
    ASSERT_FALSE(said.empty()) << opened.out;
    // Access is checked first and opening the port comes last. Other checks may stand between the
    // two without failing the test.
    EXPECT_EQ(said.front(), "ok port-access");
    EXPECT_EQ(said.back(), "ok open");
}
