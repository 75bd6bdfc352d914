// SPDX-License-Identifier: MIT
// The plan a front end makes before any port opens: what it refuses, in
// which order, and the runs it yields, on real files and simulators.
#include "board/Refusals.h"
#include "run/Plan.h"
#include "run/RunDriver.h"
#include "support/HexRecords.h"
#include "support/RecordingFeedback.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace quillmar;
using namespace quillmar::test;

namespace {

// A request for these images and read-backs; nullopt and "" ask for none.
PlanRequest Asking(std::optional<std::string> flash, std::string readFlash, std::optional<std::string> eeprom = {},
                   std::string readEeprom = {})
{
    PlanRequest request;
    // The image comes first, then the file to read into. An image of nullopt asks for no write,
    // while an empty string asks for a write from a file without a name, which is refused as
    // unreadable.
    request.memories[Memory::Flash] = {std::move(flash), std::move(readFlash)};
    request.memories[Memory::Eeprom] = {std::move(eeprom), std::move(readEeprom)};
    // On for every request built here, so a row that wants an image past the read-back limit
    // planned with verify must turn it off.
    request.refuseUnverifiable = true;
    return request;
}

// Takes the request by value, changes that copy and returns it, so a table row can be written as
// one expression and leaves the request it started from alone.
template <typename Change>
PlanRequest With(PlanRequest request, Change change)
{
    change(request);
    return request;
}

// Gives each test its own temporary directory, since GoogleTest builds a new fixture object for
// every TEST_F.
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

// Each refusal is a value; the command line's words for it come from it.
TEST_F(Planning, RefusesContradictionsThenMissingWorkThenEveryImageThenSaveTargets)
{
    const std::string flash = File("fw.bin", 300);
    // The sizes sit past the limits on purpose: 7000 is more than the 6144 bytes of flash that can
    // be read back, yet it can still be written, and 513 is one byte more than the EEPROM holds.
    const std::string big = File("big.bin", 7000);
    const std::string eeprom = File("settings.eep", 100);
    const std::string tooBig = File("large.eep", 513);
    // Named but not created, so loading it fails. The directory in the next path is missing as
    // well, so nothing can be saved there.
    const std::string missing = files / "missing.bin";
    const std::string noDir = files / "no-such-dir/dump.bin";
    const auto verified = [](PlanRequest& r) { r.verify = true; };
    // The rows fix the order of the stages. A contradiction hides a missing image, as in
    // "contradictions before images", while images and save targets are reported together, flash
    // before EEPROM. Rules and words run in parallel, one pair for each refusal.
    struct Case {
        const char* name;
        PlanRequest request;
        std::vector<RefusalRule> rules;  // none: a plan
        std::vector<std::string> words;
    } cases[] = {
        {"a tray reads into no one file",
         With(Asking({}, {}, {}, files / "e.bin"), [](PlanRequest& r) { r.severalBoards = true; }),
         {RefusalRule::ReadWithSeveralBoards},
         {"--read-eeprom: reads one board into one file; give a single --port"}},
        {"an image and a read of one memory",
         Asking({}, {}, eeprom, files / "e.bin"),
         {RefusalRule::ReadAndWrite},
         {"--read-eeprom: --eeprom names the EEPROM already; give one of the two"}},
        {"contradictions before images",
         Asking(missing, files / "f.bin"),
         {RefusalRule::ReadAndWrite},
         {"--read-flash: --flash names the flash already; give one of the two"}},
        {"nothing to compare",
         With(Asking({}, files / "f.bin"), [](PlanRequest& r) { r.verifyOnly = true; }),
         {RefusalRule::VerifyOnlyWithoutImage},
         {"--verify-only: needs --flash and/or --eeprom to compare"}},
        {"nothing at all",
         With(Asking({}, {}), verified),
         {RefusalRule::NothingToDo},
         {"Specify flash and/or EEPROM file"}},
        {"every image, then save targets",
         Asking(missing, {}, {}, noDir),
         {RefusalRule::Unreadable, RefusalRule::CannotSave},
         {"flash image " + missing + ": No such file or directory",
          "cannot save the EEPROM read-back as " + noDir + ": No such file or directory"}},
        {"flash before EEPROM",
         Asking(missing, {}, tooBig),
         {RefusalRule::Unreadable, RefusalRule::TooLarge},
         {"flash image " + missing + ": No such file or directory",
          "EEPROM image " + tooBig + " is 513 bytes; the EEPROM holds 512"}},
        {"an EEPROM image too large, the flash good",
         Asking(flash, {}, tooBig),
         {RefusalRule::TooLarge},
         {"EEPROM image " + tooBig + " is 513 bytes; the EEPROM holds 512"}},
        {"an image with no file to it",
         Asking(std::string(), {}),
         {RefusalRule::Unreadable},
         {"flash image: not a regular file"}},
        {"a verify past the read-back",
         With(Asking(big, {}), verified),
         {RefusalRule::Unverifiable},
         {"flash image " + big + " is 7000 bytes; the device reads back only 6144, so it cannot be verified"}},
        {"the same, where a failed verify is the answer",
         With(Asking(big, {}),
              [](PlanRequest& r) {
                  // Verify is still asked for, but the plan is made all the same; the mismatch is
                  // left for the run to report.
                  r.verify = true;
                  r.refuseUnverifiable = false;
              }),
         {},
         {}},
        {"the same image written unverified", Asking(big, {}), {}, {}},
        {"a save target that cannot be",
         Asking({}, noDir),
         {RefusalRule::CannotSave},
         {"cannot save the flash read-back as " + noDir + ": No such file or directory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Planned planned = MakePlan(c.request);
        // Null when the variant holds a Plan, which is how a row without rules is recognised.
        const Refused* refused = std::get_if<Refused>(&planned);
        if (c.rules.empty()) {
            // GoogleTest evaluates the streamed message only on failure, so refused is
            // dereferenced only when it is not null.
            EXPECT_EQ(refused, nullptr) << RefusalWords(refused->refusals.front());
            continue;
        }
        ASSERT_NE(refused, nullptr);
        std::vector<RefusalRule> rules;
        std::vector<std::string> words;
        for (const Refusal& refusal : refused->refusals) {
            rules.push_back(refusal.rule);
            words.push_back(RefusalWords(refusal));
        }
        // Comparing whole vectors checks the order and the number of refusals, not just that an
        // expected one is among them.
        EXPECT_EQ(rules, c.rules);
        EXPECT_EQ(words, c.words);
    }
    // Rows above name these two as files to read into. Making or refusing a plan must not leave
    // anything at either path.
    EXPECT_FALSE(std::filesystem::exists(files / "e.bin"));
    EXPECT_FALSE(std::filesystem::exists(files / "f.bin"));
}

// A rate the system's link cannot set is refused before any port opens;
// 0, the port's own rate, always runs.
TEST_F(Planning, RatesTheLinkCannotSetAreRefused)
{
    const std::string flash = File("fw.bin", 10);
    for (long rate : {0L, 1200L, 19200L, 115200L, 250000L, 1000000L}) {
        SCOPED_TRACE(rate);
        const Planned planned = MakePlan(With(Asking(flash, {}), [&](PlanRequest& r) { r.baud = rate; }));
        const Refused* refused = std::get_if<Refused>(&planned);
        // Which rates can be set depends on the system, so the test asks LinkSetsRate instead of
        // fixing a list. Zero needs its own term because it is accepted without being a rate to
        // set.
        if (rate == 0 || LinkSetsRate(rate)) {
            EXPECT_EQ(refused, nullptr);
        } else {
            ASSERT_NE(refused, nullptr);
            EXPECT_EQ(refused->refusals.front().rule, RefusalRule::RateNotSettable);
            // The refusal carries the rate asked for, so its words can name it.
            EXPECT_EQ(refused->refusals.front().rate, rate);
        }
    }
    // Every rate the window lists is one every link sets.
    for (const OfferedRate& offered : OfferedRates) {
        if (offered.listed) {
            EXPECT_TRUE(LinkSetsRate(offered.rate)) << offered.rate;
        }
    }
}

TEST_F(Planning, LoadsEachImageOnceAndSaysHowEveryMemoryIsTaken)
{
    const std::string hex = files / "fw.hex";
    WriteFile(hex, HexFile({HexData(0, {1, 2, 3}), HexEnd}));
    PlanRequest request = Asking(hex, {}, {}, files / "backup.eep");
    request.verify = true;
    request.baud = 38400;
    request.replyTimeoutMs = 250;
    const Planned planned = MakePlan(request);
    const Plan* plan = std::get_if<Plan>(&planned);
    // Must stop the test here, since the lines below dereference plan. The message reads the other
    // alternative, which exists exactly when this pointer is null.
    ASSERT_NE(plan, nullptr) << RefusalWords(std::get<Refused>(planned).refusals.front());

    EXPECT_EQ(plan->jobs[Memory::Flash].action, MemoryAction::Write);
    EXPECT_EQ(plan->jobs[Memory::Flash].format, ImageFormat::IntelHex);
    EXPECT_EQ(plan->jobs[Memory::Eeprom].action, MemoryAction::Read);
    EXPECT_EQ(plan->jobs[Memory::Eeprom].format, ImageFormat::IntelHex);  // by its name
    ASSERT_NE(plan->images[Memory::Flash], nullptr);
    EXPECT_EQ(plan->images[Memory::Flash]->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    // A memory that is read has a job but no image, so code that walks the images must expect
    // null.
    EXPECT_EQ(plan->images[Memory::Eeprom], nullptr);
    EXPECT_EQ(plan->baud, 38400);
    EXPECT_EQ(plan->replyTimeoutMs, 250);
    EXPECT_TRUE(plan->verify);
    // Copies for several boards share the one image.
    const Plan second = *plan;
    // Compares the pointers, not the bytes: copying a plan must not copy its images.
    EXPECT_EQ(second.images[Memory::Flash], plan->images[Memory::Flash]);
}

// A station writes each board's serial number into its own copy of the
// EEPROM image; the plan's image, shared by all, stays as it was loaded.
TEST_F(Planning, EachBoardCanRunItsOwnCopyOfAnImage)
{
    const std::string eeprom = File("settings.eep", 16);
    const Planned planned =
        MakePlan(With(Asking(File("fw.bin", 100), {}, eeprom), [](PlanRequest& r) { r.verify = true; }));
    const Plan& plan = std::get<Plan>(planned);
    // A copy of the bytes, taken before any run, to tell later whether a run changed the shared
    // image.
    const std::vector<std::uint8_t> loaded = plan.images[Memory::Eeprom]->bytes;

    SimDevice boards[2];
    for (std::uint8_t serial = 0; serial < 2; ++serial) {
        Plan own = plan;
        // The copied plan still shares its image, so OwnImage must come before the write; changing
        // the bytes through the plan itself would reach the next board too. The boards get 0xA0
        // and 0xA1 as their first byte.
        OwnImage(own, Memory::Eeprom)->bytes[0] = 0xA0 + serial;
        RecordingFeedback feedback;
        const RunOutcome outcome = RunProgramming(own, boards[serial].Path(), feedback);
        EXPECT_TRUE(outcome.memories[Memory::Eeprom].verified) << boards[serial].Path();
        EXPECT_TRUE(outcome.memories[Memory::Flash].verified);
    }
    for (std::uint8_t serial = 0; serial < 2; ++serial) {
        boards[serial].Stop();
        std::vector<std::uint8_t> expected = loaded;
        expected[0] = 0xA0 + serial;
        const std::vector<std::uint8_t> written = boards[serial].Eeprom();
        // Keeps begin() + 16 inside the vector; the board's EEPROM is larger than the image, and
        // only its start is compared.
        ASSERT_GE(written.size(), expected.size());
        EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.begin() + 16), expected);
    }
    // The shared image and the file on disk must both be as before, after two runs with differing
    // first bytes.
    EXPECT_EQ(plan.images[Memory::Eeprom]->bytes, loaded);
    EXPECT_EQ(ReadFile(eeprom), loaded);
}
