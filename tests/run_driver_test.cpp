// SPDX-License-Identifier: MIT
// Whole runs through the real serial link against the simulated device.
#include "run/Messages.h"
#include "serial/SerialLink.h"
#include "support/HexRecords.h"
#include "support/RunFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace quillmar;
using namespace quillmar::test;

namespace {

// Each letter is a command byte of its own, as the logged roles "greeting b", "greeting i" and
// "greeting v" show. Each non-empty conversation expected in these tests opens with these three
// bytes and closes with End.
const auto Greeting = Bytes("biv");
const auto End = Bytes("q");

// The length goes out high byte first: 2000 is 0x07D0, so 07 D0 stands between the three command
// letters and the image. A length above 65535 would lose its upper bits here, so cases with such
// images expect an empty conversation instead.
std::vector<std::uint8_t> FlashWrite(const std::vector<std::uint8_t>& image)
{
    const auto size = image.size();
    return Concat(
        {Bytes("ewf"), {static_cast<std::uint8_t>((size >> 8) & 0xFF), static_cast<std::uint8_t>(size & 0xFF)}, image});
}

// No length is sent for the EEPROM, because the block is a fixed 512 data bytes: a 10-byte image
// is followed by 502 bytes of filler. The image must not exceed 512 bytes, since the unsigned
// subtraction would wrap round to a huge count.
std::vector<std::uint8_t> EepromWrite(const std::vector<std::uint8_t>& image)
{
    return Concat({Bytes("we"), image, Fill(512 - image.size())});
}

using RunDriver = RunFixture;

}  // namespace

// The read-back covers 6144 bytes, so a 2000-byte image leaves 4144 of them with nothing to be
// compared against. They still have to come off the line before End is sent, or they would be
// taken for its answer.
TEST_F(RunDriver, TypicalRunWritesVerifiesAndDrainsTheFlash)
{
    const auto image = PatternImage(2000);
    BrowseFlash(image);
    inputs.verify = true;
    RunOutcome outcome = Run();

    EXPECT_TRUE(feedback.Errors().empty());
    EXPECT_EQ(Received(), Concat({Greeting, FlashWrite(image), Bytes("rf"), End}));
    EXPECT_EQ(PhaseTexts(feedback.Statuses(), text::FlashWriting), AllPercents(text::FlashWriting));
    EXPECT_EQ(PhaseTexts(feedback.Statuses(), text::FlashVerifying), AllPercents(text::FlashVerifying));
    EXPECT_EQ(feedback.LastStatus(), "Flash veryfing... 100%");
    EXPECT_EQ(sim->Flash(), Concat({image, Fill(6144 - 2000)}));
    EXPECT_TRUE(outcome.memories[Memory::Flash].verified);
    EXPECT_FALSE(outcome.verifyFailed);

    const auto roles = sim->LogRoles();
    // Stops the test before begin() + 9 could step past the end of a short log. The nine roles are
    // the three greeting bytes, erase, write request, memory select, the two size bytes and the
    // first data byte.
    ASSERT_GE(roles.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(roles.begin(), roles.begin() + 9),
              (std::vector<std::string>{"greeting b", "greeting i", "greeting v", "erase", "write request",
                                        "select flash", "flash size high", "flash size low", "flash data 0"}));
}

TEST_F(RunDriver, BothMemoriesWrittenAndVerified)
{
    const auto flash = PatternImage(6144, 3);  // exactly the read-back: nothing to drain
    const auto eeprom = PatternImage(300, 5);
    BrowseFlash(flash);
    BrowseEeprom(eeprom);
    inputs.verify = true;
    RunOutcome outcome = Run();

    EXPECT_TRUE(feedback.Errors().empty());
    // The flash is written and read back before the first EEPROM byte goes out, and a single End
    // closes the run for both memories.
    EXPECT_EQ(Received(), Concat({Greeting, FlashWrite(flash), Bytes("rf"), EepromWrite(eeprom), Bytes("re"), End}));
    EXPECT_TRUE(feedback.SawStatus("Flash veryfing... 100%"));
    EXPECT_EQ(PhaseTexts(feedback.Statuses(), text::EepromWriting), AllPercents(text::EepromWriting));
    EXPECT_EQ(feedback.LastStatus(), "EEPORM veryfing... 100%");
    EXPECT_EQ(sim->Flash(), flash);
    // The 300 image bytes and 212 bytes of filler make up the whole 512-byte block.
    EXPECT_EQ(sim->Eeprom(), Concat({eeprom, Fill(212)}));
    EXPECT_TRUE(outcome.memories[Memory::Flash].verified && outcome.memories[Memory::Eeprom].verified);
}

// With ten bytes in the image, each byte compared is worth 10 percent, which gives exactly ten
// statuses. Measured against the 512-byte block, the same ten bytes would get no further than 1
// percent.
TEST_F(RunDriver, EepromVerifyMeasuresAgainstTheImageNotTheBlock)
{
    BrowseEeprom(PatternImage(10));
    inputs.verify = true;
    Run();
    std::vector<std::string> tens;
    for (int p = 10; p <= 100; p += 10) tens.push_back("EEPORM veryfing... " + std::to_string(p) + "%");
    EXPECT_EQ(PhaseTexts(feedback.Statuses(), text::EepromVerifying), tens);
    EXPECT_TRUE(PhaseTexts(feedback.Statuses(), "Flash").empty());
}

namespace {

// The real link, keeping what came back for the end command.
class EndReplyLink final : public Link {
public:
    bool OpenPort(const std::string& name, long rate) override { return link_.OpenPort(name, rate); }
    void SetModemLines(ModemLines lines, bool asserted) override { link_.SetModemLines(lines, asserted); }
    LinkStatus Wait(int ms) override { return link_.Wait(ms); }
    // The caller leaves the outgoing byte in this object's TxSlot, while link_ sends from its own,
    // so the byte has to be copied across before the call.
    LinkStatus WriteBytes() override
    {
        // Worked out afresh for each byte, so an image byte that happens to equal 'q' stops
        // counting as the end command as soon as the next byte is written.
        ended_ = TxSlot == 'q';
        link_.TxSlot = TxSlot;
        return link_.WriteBytes();
    }
    // What arrives lands in link_'s buffer, but the caller looks in this object's RxBuffer, so
    // each read is copied over. A read that returns no bytes leaves both the buffer and endReply
    // as they were.
    ReadResult ReadQueued(unsigned maximum) override
    {
        const ReadResult r = link_.ReadQueued(maximum);
        std::copy_n(link_.RxBuffer.begin(), r.count, RxBuffer.begin());
        if (ended_) endReply.insert(endReply.end(), RxBuffer.begin(), RxBuffer.begin() + r.count);
        return r;
    }
    void DiscardQueued() override { link_.DiscardQueued(); }
    void ClosePort() override { link_.ClosePort(); }

    // Grows over as many reads as follow the end command. A leftover read-back byte would stand in
    // front of the device's own 'q' and make the comparison with a single "q" fail.
    std::vector<std::uint8_t> endReply;

private:
    SerialLink link_;
    bool ended_ = false;
};

}  // namespace

// At the line's own pace the device is still sending the EEPROM's read-back
// when the comparison of a short image is done: the verify must take all
// of it, so that the end command's answer is the device's own.
TEST_F(RunDriver, EepromVerifyTakesTheWholeStreamBeforeTheEndCommand)
{
    const auto image = PatternImage(10);
    // At ten bits a byte, 512 bytes take about 267 ms at 19200 baud, while the ten bytes to
    // compare are in after about 5 ms. A mismatch ends the comparison sooner still, so both
    // endings must wait for the rest.
    for (bool mismatch : {false, true}) {
        SCOPED_TRACE(mismatch ? "a mismatch at the third byte" : "a matching image");
        feedback = {};
        StartSim(mismatch ? std::vector<std::string>{"--baud", "19200", "--corrupt-eeprom", "2"}
                          : std::vector<std::string>{"--baud", "19200"});
        BrowseEeprom(image);
        inputs.baudText = "19200";
        inputs.verify = true;
        // A new link for each pass, so that endReply and ended_ do not carry over from the pass
        // before.
        EndReplyLink link;
        const RunOutcome outcome = StartRun(inputs, feedback, link);

        EXPECT_TRUE(feedback.Errors().empty());
        EXPECT_EQ(link.endReply, Bytes("q"));
        EXPECT_EQ(outcome.memories[Memory::Eeprom].verified, !mismatch);
        const auto texts = PhaseTexts(feedback.Statuses(), text::EepromVerifying);
        if (mismatch) {
            // The bytes at addresses 0 and 1 match and show 10 and 20 percent. The one at address
            // 2 differs, so 30 percent must not appear.
            EXPECT_EQ(texts, (std::vector<std::string>{"EEPORM veryfing... 10%", "EEPORM veryfing... 20%"}));
            EXPECT_EQ(feedback.LastStatus(), text::Failed);
        } else {
            EXPECT_EQ(texts.back(), "EEPORM veryfing... 100%");
            EXPECT_EQ(texts.size(), 10u);
        }
        Received();
        const auto roles = sim->LogRoles();
        EXPECT_EQ(std::count(roles.begin(), roles.end(), "unexpected"), 0);
        ASSERT_FALSE(roles.empty());
        EXPECT_EQ(roles.back(), "end");
    }
}

// Which bytes the device sees and what the user is told, for the inputs a
// user can give.
TEST_F(RunDriver, ConversationFollowsTheInputs)
{
    const auto small = PatternImage(10, 1);
    struct Case {
        const char* name;
        // An unset optional means that no file is browsed, while an empty vector means a browsed
        // file of zero bytes. The latter must behave like no flash at all: not even the erase
        // command is sent.
        std::optional<std::vector<std::uint8_t>> flash, eeprom;  // browsed images
        bool typedFlashOnly;                                     // a path typed, none browsed
        // Empty when the run is refused, since the greeting is then not sent either. An empty
        // lastStatus likewise stands for a run that showed no status.
        std::vector<std::uint8_t> expected;
        std::vector<std::string> errors;
        std::string lastStatus;
    } cases[] = {
        {"one flash byte",
         PatternImage(1),
         {},
         false,
         Concat({Greeting, FlashWrite(PatternImage(1)), End}),
         {},
         "Flash writing... 100%"},
        {"EEPROM only", {}, small, false, Concat({Greeting, EepromWrite(small), End}), {}, "EEPROM writing... 100%"},
        {"EEPROM of one byte",
         {},
         PatternImage(1),
         false,
         Concat({Greeting, EepromWrite(PatternImage(1)), End}),
         {},
         "EEPROM writing... 100%"},
        {"EEPROM of 512 bytes",
         {},
         PatternImage(512),
         false,
         Concat({Greeting, EepromWrite(PatternImage(512)), End}),
         {},
         "EEPROM writing... 100%"},
        // An image that cannot be sent is refused before the port opens:
        // nothing reaches the board, not even the greeting.
        {"EEPROM of 513 bytes", {}, PatternImage(513), false, {}, {text::EepromTooLarge}, ""},
        {"flash with an EEPROM of 600 bytes", small, PatternImage(600), false, {}, {text::EepromTooLarge}, ""},
        {"typed flash path", {}, {}, true, {}, {text::FlashFileError}, ""},
        {"empty flash image",
         std::vector<std::uint8_t>{},
         small,
         false,
         Concat({Greeting, EepromWrite(small), End}),
         {},
         "EEPROM writing... 100%"},
        {"flash of 65536 bytes", PatternImage(65536), small, false, {}, {text::FlashTooLarge}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inputs = {};
        feedback = {};
        // Drops the previous case's simulator, so that bytes it received cannot be counted for
        // this one.
        sim.reset();
        if (c.flash) BrowseFlash(*c.flash);
        if (c.eeprom) BrowseEeprom(*c.eeprom);
        // Sets the visible text and leaves fileName empty, which is the state of a path typed by
        // hand.
        if (c.typedFlashOnly) inputs.memories[Memory::Flash].text = files / "typed.bin";
        Run();
        EXPECT_EQ(Received(), c.expected);
        EXPECT_EQ(feedback.Errors(), c.errors);
        EXPECT_EQ(feedback.LastStatus(), c.lastStatus);
        // LastStatus alone would miss a flash status that an EEPROM status later replaced, so the
        // whole list is searched when the flash image is absent, empty or too long for a two-byte
        // length.
        if (!c.flash || c.flash->empty() || c.flash->size() > 65535) {
            EXPECT_TRUE(PhaseTexts(feedback.Statuses(), "Flash").empty());
        }
    }
}

TEST_F(RunDriver, LargestFlashImageIsAnnouncedAndSentWhole)
{
    // 65535 is 0xFFFF, the largest length two bytes can announce; one byte more is refused.
    const auto image = PatternImage(65535);
    BrowseFlash(image);
    Run();
    EXPECT_TRUE(feedback.Errors().empty());
    const auto received = Received();
    // Stops here on a difference, because the next checks index into the data. Three greeting
    // bytes and three command letters put the size at offsets 6 and 7.
    ASSERT_EQ(received, Concat({Greeting, FlashWrite(image), End}));
    EXPECT_EQ(received[6], 0xFF);
    EXPECT_EQ(received[7], 0xFF);
    // The simulator's flash holds 6144 bytes, so it shows just the start of the image, although
    // all 65535 bytes went over the line.
    EXPECT_EQ(sim->Flash(), std::vector<std::uint8_t>(image.begin(), image.begin() + 6144));
}

TEST_F(RunDriver, FileErrorsAreReportedInTurnAndNothingIsSent)
{
    inputs.memories[Memory::Flash] = {files.Path().string(), files.Path().string()};  // a directory
    inputs.memories[Memory::Eeprom] = {files / "missing.eep", files / "missing.eep"};
    const RunOutcome outcome = Run();
    // Both messages are expected, flash first: a flash file that cannot be used does not keep the
    // EEPROM file from being checked.
    EXPECT_EQ(feedback.Errors(), (std::vector<std::string>{text::FlashFileError, text::EepromFileError}));
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(outcome.attempts, 0);
}

TEST_F(RunDriver, NothingToProgramTouchesNoPort)
{
    // Opening this port would fail with a port error of its own, so finding SpecifyFiles as the
    // sole error shows that no opening was tried.
    inputs.portName = "/nonexistent/port";
    StartRun(inputs, feedback);
    EXPECT_EQ(feedback.Errors(), std::vector<std::string>{text::SpecifyFiles});
    EXPECT_TRUE(feedback.Statuses().empty());
}

TEST_F(RunDriver, PortThatCannotBeOpenedEndsTheRunBeforeAnyFileIsRead)
{
    BrowseFlash(PatternImage(10));
    const std::string busyFile = Image("not-a-port", Bytes("untouched"));
    // A missing path, a regular file and a directory fail for different reasons, yet the user gets
    // the same single message for each.
    for (const std::string& port : {std::string("/nonexistent/ttyUSB9"), busyFile, files.Path().string()}) {
        feedback = {};
        inputs.portName = port;
        RunOutcome outcome = StartRun(inputs, feedback);
        EXPECT_EQ(feedback.Errors(), std::vector<std::string>{text::ComPortError}) << port;
        EXPECT_TRUE(feedback.Statuses().empty());
        EXPECT_NE(outcome.openFailure, OpenFailure::None);
    }
    // The regular file must keep its content: being tried as a port may not write to it or
    // truncate it.
    EXPECT_EQ(ReadFile(busyFile), Bytes("untouched"));
}

TEST_F(RunDriver, APortHeldByAnotherRunIsRefusedAndFreedPortsReopenAtOnce)
{
    StartSim();
    BrowseFlash(PatternImage(100));
    {
        // Holds the port until the end of this block, where its destructor runs. The runs in the
        // loop below depend on the port being free again by then.
        SerialLink holder;
        ASSERT_TRUE(holder.OpenPort(sim->Path(), 38400));
        RunOutcome held = Run();
        EXPECT_EQ(feedback.Errors(), std::vector<std::string>{text::ComPortError});
        // The user sees the general port message, so the outcome is the place where a busy port
        // can be told from a missing one.
        EXPECT_EQ(held.openFailure, OpenFailure::Busy);
    }
    // The first pass opens the port after the holder let go of it, the second after a finished run
    // did.
    for (int run = 0; run < 2; ++run) {
        feedback = {};
        Run();
        EXPECT_TRUE(feedback.Errors().empty()) << "run " << run;
        EXPECT_EQ(feedback.LastStatus(), "Flash writing... 100%");
    }
}

TEST_F(RunDriver, EveryByteValueReachesTheDeviceOnAPortLeftInCookedMode)
{
    StartSim({"--cooked"});
    std::vector<std::uint8_t> all;
    for (int k = 0; k < 256; ++k) all.push_back(static_cast<std::uint8_t>(k));
    // These are the values a terminal in cooked mode may act on instead of passing through: flow
    // control, line ends, signal keys and erase. Sending them again after the full range makes the
    // flash image 264 bytes long.
    for (std::uint8_t special : {0x11, 0x13, 0x0D, 0x0A, 0x03, 0x1A, 0x7F, 0x00}) all.push_back(special);
    BrowseFlash(all);
    BrowseEeprom(std::vector<std::uint8_t>(all.begin(), all.begin() + 256));
    inputs.verify = true;
    RunOutcome outcome = Run();
    EXPECT_TRUE(feedback.Errors().empty());
    // Verification covers the way back from the device, while the comparison of the received bytes
    // covers the way out. A port that altered bytes in one direction would fail the matching
    // check.
    EXPECT_TRUE(outcome.memories[Memory::Flash].verified && outcome.memories[Memory::Eeprom].verified);
    EXPECT_EQ(Received(),
              Concat({Greeting, FlashWrite(all), Bytes("rf"),
                      EepromWrite(std::vector<std::uint8_t>(all.begin(), all.begin() + 256)), Bytes("re"), End}));
}

// A verify that fails must say so to the end of the run, and the drain
// must still take every byte the device owes.
TEST_F(RunDriver, FailedVerifyStaysVisibleAndTheDrainKeepsTheLineInStep)
{
    // Each case breaks one memory and names the first address that must be reported. The 7000-byte
    // flash image needs no corruption: the read-back ends after 6144 bytes, so address 6144 is the
    // first that cannot be confirmed.
    struct Case {
        const char* name;
        std::vector<std::string> simOptions;
        std::size_t flashSize;
        Memory memory;
        std::uint32_t address;
    } cases[] = {
        {"flash, first byte", {"--corrupt-flash", "0"}, 2000, Memory::Flash, 0},
        {"flash, middle byte", {"--corrupt-flash", "1000"}, 2000, Memory::Flash, 1000},
        {"flash, last of the area", {"--corrupt-flash", "6143"}, 6144, Memory::Flash, 6143},
        {"flash image past the read-back", {}, 7000, Memory::Flash, 6144},
        {"EEPROM, first byte", {"--corrupt-eeprom", "0"}, 100, Memory::Eeprom, 0},
        {"EEPROM, third byte", {"--corrupt-eeprom", "2"}, 100, Memory::Eeprom, 2},
        {"EEPROM, last byte", {"--corrupt-eeprom", "299"}, 100, Memory::Eeprom, 299},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inputs = {};
        feedback = {};
        StartSim(c.simOptions);
        BrowseFlash(PatternImage(c.flashSize));
        BrowseEeprom(PatternImage(300, 9));
        inputs.verify = true;
        RunOutcome outcome = Run();

        EXPECT_TRUE(feedback.Errors().empty());  // the end command was answered: the line stayed in step
        EXPECT_TRUE(outcome.verifyFailed);
        // Stops the case here if there is no mismatch, because the optional is dereferenced below.
        ASSERT_TRUE(outcome.memories[c.memory].mismatch);
        EXPECT_FALSE(outcome.memories[c.memory == Memory::Flash ? Memory::Eeprom : Memory::Flash].mismatch);
        EXPECT_EQ(outcome.memories[c.memory].mismatch->memory, c.memory);
        EXPECT_EQ(outcome.memories[c.memory].mismatch->address, c.address);
        // When the flash fails, the EEPROM is still written and verified afterwards, and even then
        // the failure has to be the last thing shown.
        EXPECT_EQ(feedback.LastStatus(), text::Failed);

        // Nothing after "Failed." in the same memory's verify may cover it.
        const auto statuses = feedback.Statuses();
        // Finds the first "Failed.". Statuses of the other memory may follow it, so the search
        // below looks just for the verify text of the memory that failed.
        auto failed = std::find(statuses.begin(), statuses.end(), text::Failed);
        ASSERT_NE(failed, statuses.end());
        const char* verifying = c.memory == Memory::Flash ? text::FlashVerifying : text::EepromVerifying;
        // rfind with position 0 can match at the very start of the string and nowhere else, which
        // makes it a prefix test.
        EXPECT_EQ(
            std::find_if(failed, statuses.end(), [&](const std::string& s) { return s.rfind(verifying, 0) == 0; }),
            statuses.end());
        EXPECT_EQ(outcome.memories[Memory::Flash].verified, c.memory != Memory::Flash);
        EXPECT_EQ(outcome.memories[Memory::Eeprom].verified, c.memory != Memory::Eeprom);
    }
}

namespace {

// Appends to a file when the run shows a given status, as an editor or a
// build writing the image at the wrong moment would.
class GrowFileOnStatus : public RecordingFeedback {
public:
    GrowFileOnStatus(std::string path, std::string when) : path_(std::move(path)), when_(std::move(when)) {}
    void SetStatusText(const std::string& text) override
    {
        // Recorded before the comparison, so that the triggering status is kept in the list like
        // the others.
        RecordingFeedback::SetStatusText(text);
        if (text != when_) return;
        // The file is rewritten inside the status call, so it has already grown when the caller
        // gets control back.
        auto bytes = ReadFile(path_);
        bytes.insert(bytes.end(), 3000, 0x5A);
        WriteFile(path_, bytes);
    }

private:
    std::string path_, when_;
};

}  // namespace

TEST_F(RunDriver, AnImageThatGrowsUnderTheRunIsSentAndVerifiedAsAnnounced)
{
    const auto image = PatternImage(1000);
    BrowseFlash(image);
    inputs.verify = true;
    inputs.baudText = "38400";
    StartSim();
    // Takes the path from inputs, so the image has to be browsed first. At 50 percent the size has
    // been announced and half of the data is still to be sent.
    GrowFileOnStatus growing(inputs.memories[Memory::Flash].fileName, "Flash writing... 50%");
    RunOutcome outcome = StartRun(inputs, growing);

    EXPECT_TRUE(growing.Errors().empty());
    EXPECT_TRUE(outcome.memories[Memory::Flash].verified);
    EXPECT_EQ(ReadFile(inputs.memories[Memory::Flash].fileName).size(), 4000u);  // it did grow
    // The announced size stays 1000, or 03 E8, and none of the 3000 added bytes is sent, although
    // the file now holds 4000.
    EXPECT_EQ(Received(), Concat({Greeting, FlashWrite(image), Bytes("rf"), End}));
}

TEST_F(RunDriver, ImageSizesAreNotCutTo32Bits)
{
    // 4 GiB and 10 bytes, sparse: its low 32 bits would announce 10 bytes.
    const std::uint64_t huge = (std::uint64_t{1} << 32) + 10;
    for (const char* name : {"huge.bin", "huge.eep"}) {
        // Image creates the empty file and returns its path; resize_file then extends it without
        // writing 4 GiB of data.
        std::filesystem::resize_file(Image(name, {}), huge);
    }
    inputs.memories[Memory::Flash] = {files / "huge.bin", files / "huge.bin"};
    inputs.memories[Memory::Eeprom] = {files / "huge.eep", files / "huge.eep"};
    Run();
    // Cut to 32 bits, both sizes would be 10 and both images would be accepted and sent.
    EXPECT_EQ(feedback.Errors(), (std::vector<std::string>{text::FlashTooLarge, text::EepromTooLarge}));
    EXPECT_TRUE(Received().empty());
}

// The window's run reads Intel HEX as the command line does, and keeps its
// own words for a file it cannot use.
TEST_F(RunDriver, IntelHexImagesReachTheDeviceAsTheBytesTheyDescribe)
{
    const std::vector<std::uint8_t> code = {0x0C, 0x94, 0x34, 0x00, 0x0C, 0x94, 0x46, 0x00};
    const std::vector<std::uint8_t> settings = {1, 2, 3};
    // The two records cover addresses 0 to 3 and 8 to 11. The gap from 4 to 7 has to reach the
    // device as four filler bytes, so the announced flash size is 12, not 8.
    const auto flashHex =
        HexFile({HexData(0, {code.begin(), code.begin() + 4}), HexData(8, {code.begin() + 4, code.end()}), HexEnd});
    const auto flashBytes = Concat({{code.begin(), code.begin() + 4}, Fill(4), {code.begin() + 4, code.end()}});
    // Starts at address 0x10, so 16 filler bytes come before the three settings, 19 bytes in all.
    // The lines end in a bare newline here.
    const auto eepromHex = HexFile({HexData(0x10, settings), HexEnd}, "\n");
    const auto eepromBytes = Concat({Fill(0x10), settings});
    // In the bad record the bytes before the checksum add up to 0x116, so the checksum would have
    // to be EA, not 00. In the last case three bytes from 0x1FF reach 0x201, while the last EEPROM
    // address is 0x1FF. One unusable file is enough for nothing to be sent for either memory.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> flash, eeprom;
        std::vector<std::string> errors;
        std::vector<std::uint8_t> sent;
    } cases[] = {
        {"both memories",
         flashHex,
         eepromHex,
         {},
         Concat({Greeting, FlashWrite(flashBytes), Bytes("rf"), EepromWrite(eepromBytes), Bytes("re"), End})},
        {"a wrong checksum", HexFile({":0400000011241FBE00", HexEnd}), eepromHex, {text::FlashFileError}, {}},
        {"an EEPROM byte past 512", flashHex, HexFile({HexData(0x1FF, settings), HexEnd}), {text::EepromTooLarge}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inputs = {};
        feedback = {};
        StartSim();
        const std::string flash = Image("firmware.hex", c.flash), eeprom = Image("settings.eep", c.eeprom);
        inputs.memories[Memory::Flash] = {flash, flash};
        inputs.memories[Memory::Eeprom] = {eeprom, eeprom};
        inputs.verify = true;
        Run();
        EXPECT_EQ(feedback.Errors(), c.errors);
        EXPECT_EQ(Received(), c.sent);
        // A refused case sends nothing, so there is no final status or memory content to compare.
        if (c.errors.empty()) {
            EXPECT_EQ(feedback.LastStatus(), "EEPORM veryfing... 100%");
            // 12 image bytes leave 6132 of filler in the flash, and 19 leave 493 in the EEPROM.
            EXPECT_EQ(sim->Flash(), Concat({flashBytes, Fill(6144 - flashBytes.size())}));
            EXPECT_EQ(sim->Eeprom(), Concat({eepromBytes, Fill(512 - eepromBytes.size())}));
        }
    }
}
