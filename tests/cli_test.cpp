// SPDX-License-Identifier: MIT
// quillmar-cli as scripts see it: exit status, stderr lines, stdout summary.
#include "support/Process.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

using namespace quillmar::test;

namespace {

ProcessResult Cli(const std::vector<std::string>& args)
{
    return RunProcess(QUILLMAR_CLI_PATH, args);
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class CommandLine : public ::testing::Test {
protected:
    std::string Image(const std::string& name, std::size_t size)
    {
        WriteFile(files / name, PatternImage(size));
        return files / name;
    }
    TempDir files;
};

}  // namespace

TEST_F(CommandLine, SuccessfulRunExitsZeroWithAReadableLog)
{
    SimDevice sim;
    ProcessResult r = Cli({"--port", sim.Path(), "--baud", "115200", "--flash", Image("f.bin", 2000), "--eeprom",
                           Image("e.eep", 100), "--verify"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.err);
    // Not a terminal: one line per tenth of each phase, not one per byte.
    EXPECT_LE(lines.size(), 4u * 11u);
    EXPECT_EQ(lines.front(), "Flash writing... 0%");
    EXPECT_EQ(lines.back(), "EEPORM veryfing... 100%");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Flash veryfing... 100%"), lines.end());
    EXPECT_EQ(r.out, "flash: 2000 bytes written, verified\nEEPROM: 100 bytes written, verified\n");
}

TEST_F(CommandLine, ExitStatusTellsVerifyFailuresRunErrorsAndBadUsageApart)
{
    struct Case {
        const char* name;
        std::vector<std::string> simOptions;  // empty: no device at all
        std::vector<std::string> args;        // "PORT" is replaced by the device's path
        int status;
        std::string stderrHas;
    } cases[] = {
        {"verify failed", {"--corrupt-flash", "5"}, {"--port", "PORT", "--flash", "FLASH", "--verify"}, 1,
         "quillmar-cli: flash verify failed at 0x0005: expected 0x"},
        {"no image", {"--erase-ms", "1"}, {"--port", "PORT"}, 3, "quillmar-cli: Specify flash and/or EEPROM file\n"},
        {"silent device", {"--silent"}, {"--port", "PORT", "--flash", "FLASH", "--timeout", "200"}, 3,
         "quillmar-cli: Device not responding!\n"},
        {"no such port", {}, {"--port", "/nonexistent/ttyUSB7", "--flash", "FLASH"}, 3,
         "quillmar-cli: Com port error!\n"},
        {"unreadable image", {"--erase-ms", "1"}, {"--port", "PORT", "--flash", "/nonexistent/f.bin"}, 3,
         "quillmar-cli: Flash file error!\n"},
        {"no port", {}, {"--flash", "FLASH"}, 2, "--port"},
        {"unknown option", {}, {"--port", "x", "--frobnicate"}, 2, "quillmar-cli: "},
        {"zero time-out", {}, {"--port", "x", "--flash", "FLASH", "--timeout", "0"}, 2, "--timeout"},
    };
    const std::string flash = Image("f.bin", 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SimDevice> sim;
        if (!c.simOptions.empty()) sim.emplace(c.simOptions);
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            if (a == "PORT") a = sim->Path();
            if (a == "FLASH") a = flash;
        }
        ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(Contains(r.err, c.stderrHas)) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(CommandLine, HelpAndVersion)
{
    ProcessResult help = Cli({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--port", "--baud", "--flash", "--eeprom", "--verify", "--timeout", "Example"})
        EXPECT_TRUE(Contains(help.out, option)) << option;

    ProcessResult version = Cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quillmar-cli 1.0.0.0\n");
}
