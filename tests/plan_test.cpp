// SPDX-License-Identifier: MIT
// The plan a front end makes before any port opens: what it refuses, in
// which order, and the runs it yields, on real files and simulators.
#include "run/Plan.h"
#include "run/RunDriver.h"
#include "support/HexRecords.h"
#include "support/RecordingFeedback.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <optional>

using namespace quillmar;
using namespace quillmar::test;

namespace {

class Planning : public ::testing::Test {
protected:
    std::string File(const std::string& name, std::size_t size)
    {
        WriteFile(files / name, PatternImage(size, static_cast<unsigned>(size)));
        return files / name;
    }

    TempDir files;
};

}  // namespace

TEST_F(Planning, RefusesContradictionsThenMissingWorkThenImagesThenSaveTargets)
{
    const std::string flash = File("fw.bin", 300);
    const std::string big = File("big.bin", 7000);
    const std::string eeprom = File("settings.eep", 100);
    const std::string tooBig = File("large.eep", 513);
    const std::string missing = files / "missing.bin";
    const std::string noDir = files / "no-such-dir/dump.bin";
    struct Case {
        const char* name;
        PlanRequest request;
        std::optional<RefusalKind> kind;  // none: a plan
        std::string words;
    } cases[] = {
        {"a tray reads into no one file", PlanRequest{.eeprom = {"", files / "e.bin"}, .severalBoards = true},
         RefusalKind::Contradiction, "--read-eeprom: reads one board into one file; give a single --port"},
        {"an image and a read of one memory", PlanRequest{.eeprom = {eeprom, files / "e.bin"}},
         RefusalKind::Contradiction, "--read-eeprom: --eeprom names the EEPROM already; give one of the two"},
        {"contradictions before images", PlanRequest{.flash = {missing, files / "f.bin"}}, RefusalKind::Contradiction,
         "--read-flash: --flash names the flash already; give one of the two"},
        {"nothing to compare", PlanRequest{.flash = {"", files / "f.bin"}, .verifyOnly = true},
         RefusalKind::Contradiction, "--verify-only: needs --flash and/or --eeprom to compare"},
        {"nothing at all", PlanRequest{.verify = true}, RefusalKind::NothingToDo, "Specify flash and/or EEPROM file"},
        {"images before save targets", PlanRequest{.flash = {missing, ""}, .eeprom = {"", noDir}},
         RefusalKind::BadImage, "flash image " + missing + ": No such file or directory"},
        {"flash before EEPROM", PlanRequest{.flash = {missing, ""}, .eeprom = {tooBig, ""}}, RefusalKind::BadImage,
         "flash image " + missing + ": No such file or directory"},
        {"an EEPROM image too large", PlanRequest{.flash = {flash, ""}, .eeprom = {tooBig, ""}}, RefusalKind::BadImage,
         "EEPROM image " + tooBig + " is 513 bytes; the EEPROM holds 512"},
        {"a verify past the read-back", PlanRequest{.flash = {big, ""}, .verify = true}, RefusalKind::BadImage,
         "flash image " + big + " is 7000 bytes; the device reads back only 6144, so it cannot be verified"},
        {"the same image written unverified", PlanRequest{.flash = {big, ""}}, std::nullopt, ""},
        {"a save target that cannot be", PlanRequest{.flash = {"", noDir}}, RefusalKind::CannotSave,
         "cannot save the flash read-back as " + noDir + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Planned planned = MakePlan(c.request);
        const Refusal* refusal = std::get_if<Refusal>(&planned);
        if (!c.kind) {
            EXPECT_EQ(refusal, nullptr) << refusal->words;
            continue;
        }
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->kind, *c.kind);
        EXPECT_EQ(refusal->words, c.words);
    }
    EXPECT_FALSE(std::filesystem::exists(files / "e.bin"));
    EXPECT_FALSE(std::filesystem::exists(files / "f.bin"));
}

TEST_F(Planning, LoadsEachImageOnceAndSaysHowEveryMemoryIsTaken)
{
    const std::string hex = files / "fw.hex";
    WriteFile(hex, HexFile({HexData(0, {1, 2, 3}), HexEnd}));
    const Planned planned = MakePlan({.flash = {hex, ""},
                                      .eeprom = {"", files / "backup.eep"},
                                      .verify = true,
                                      .baud = 38400,
                                      .replyTimeoutMs = 250});
    const Plan* plan = std::get_if<Plan>(&planned);
    ASSERT_NE(plan, nullptr) << std::get<Refusal>(planned).words;

    EXPECT_EQ(plan->jobs.flash.action, MemoryAction::Write);
    EXPECT_EQ(plan->jobs.flash.format, ImageFormat::IntelHex);
    EXPECT_EQ(plan->jobs.eeprom.action, MemoryAction::Read);
    EXPECT_EQ(plan->jobs.eeprom.format, ImageFormat::IntelHex);  // by its name

    const RunInputs first = plan->InputsFor("/dev/ttyUSB0");
    const RunInputs second = plan->InputsFor("/dev/ttyUSB1");
    EXPECT_EQ(first.portName, "/dev/ttyUSB0");
    EXPECT_EQ(second.portName, "/dev/ttyUSB1");
    ASSERT_NE(first.flashImage, nullptr);
    EXPECT_EQ(first.flashImage, second.flashImage);
    EXPECT_EQ(first.flashImage->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(first.eepromImage, nullptr);
    EXPECT_TRUE(first.readEeprom);
    EXPECT_FALSE(first.readFlash);
    EXPECT_EQ(first.baudRate, 38400);
    EXPECT_EQ(first.replyTimeoutMs, 250);
    EXPECT_TRUE(first.verify);
}

// A station writes each board's serial number into its own copy of the
// EEPROM image; the plan's image, shared by all, stays as it was loaded.
TEST_F(Planning, EachBoardCanRunItsOwnCopyOfAnImage)
{
    const std::string eeprom = File("settings.eep", 16);
    const Planned planned = MakePlan({.flash = {File("fw.bin", 100), ""}, .eeprom = {eeprom, ""}, .verify = true});
    const Plan& plan = std::get<Plan>(planned);
    const std::vector<std::uint8_t> loaded = plan.inputs.eepromImage->bytes;

    SimDevice boards[2];
    for (std::uint8_t serial = 0; serial < 2; ++serial) {
        RunInputs inputs = plan.InputsFor(boards[serial].Path());
        OwnImage(inputs, Memory::Eeprom)->bytes[0] = 0xA0 + serial;
        RecordingFeedback feedback;
        const RunOutcome outcome = RunProgramming(inputs, feedback);
        EXPECT_TRUE(outcome.eeprom.verified) << boards[serial].Path();
        EXPECT_TRUE(outcome.flash.verified);
    }
    for (std::uint8_t serial = 0; serial < 2; ++serial) {
        boards[serial].Stop();
        std::vector<std::uint8_t> expected = loaded;
        expected[0] = 0xA0 + serial;
        const std::vector<std::uint8_t> written = boards[serial].Eeprom();
        ASSERT_GE(written.size(), expected.size());
        EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.begin() + 16), expected);
    }
    EXPECT_EQ(plan.inputs.eepromImage->bytes, loaded);
    EXPECT_EQ(ReadFile(eeprom), loaded);
}
