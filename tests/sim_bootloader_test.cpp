// SPDX-License-Identifier: MIT
// The simulator's protocol engine fed byte by byte in process: its sequences, replies and memories.
#include "sim/Bootloader.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillmar::test {
namespace {

using sim::Bootloader;
using sim::EepromSize;
using sim::FlashSize;

// What one fed byte led to. The count is of separate replies, not of bytes sent: a merged erase
// answers with two bytes but counts as one.
struct Heard {
    std::string role;
    std::size_t replies;
    bool operator==(const Heard&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Heard.
// A mismatch then prints in the brace form of the case tables instead of as raw bytes.
void PrintTo(const Heard& h, std::ostream* os)
{
    *os << "{\"" << h.role << "\", " << h.replies << "}";
}

// Feeds every byte; returns what each meant and how often it was answered,
// and appends everything the device sent to `sent`.
std::vector<Heard> FeedAll(Bootloader& device, const std::vector<std::uint8_t>& bytes,
                           std::vector<std::uint8_t>* sent = nullptr)
{
    std::vector<Heard> heard;
    for (std::uint8_t byte : bytes) {
        // Feed returns the replies at once with their delays as data, so nothing here waits and
        // the delays are ignored.
        sim::Step step = device.Feed(byte);
        heard.push_back({step.role, step.replies.size()});
        for (const sim::Reply& reply : step.replies) {
            // Bytes are appended without clearing, so a caller can gather the output of several
            // calls in one vector.
            if (sent) sent->insert(sent->end(), reply.bytes.begin(), reply.bytes.end());
        }
    }
    return heard;
}

TEST(SimBootloader, FullConversationWritesAndReadsBothMemories)
{
    Bootloader device;
    const std::vector<std::uint8_t> image = {0x0C, 0x94, 0x34};
    const std::vector<std::uint8_t> eeprom = PatternImage(EepromSize, 3);

    // A flash read returns the whole memory, so the three image bytes are followed by 0xFF up to
    // FlashSize.
    std::vector<std::uint8_t> flashBack(FlashSize, 0xFF);
    std::copy(image.begin(), image.end(), flashBack.begin());

    // In order: greeting, erase, flash write with the size 0x0003 and three data bytes, flash
    // read, EEPROM write, EEPROM read, end. The EEPROM write carries no size because its block is
    // always EepromSize bytes.
    const std::vector<std::uint8_t> input =
        Concat({Bytes("bivewf"), {0x00, 0x03}, image, Bytes("rfwe"), eeprom, Bytes("req")});
    // The second 'e' is the erase reporting completion. The two size bytes get no answer, each
    // flash byte is echoed, and the EEPROM block is answered once, with its last byte. Each read
    // sends the selector and then the memory.
    const std::vector<std::uint8_t> expected = Concat({Bytes("biveewf"),
                                                       image,
                                                       Bytes("rf"),
                                                       flashBack,
                                                       Bytes("we"),
                                                       {eeprom.back()},
                                                       Bytes("re"),
                                                       eeprom,
                                                       Bytes("q")});
    std::vector<std::uint8_t> sent;
    std::vector<std::size_t> ended;
    for (std::size_t k = 0; k < input.size(); ++k) {
        sim::Step step = device.Feed(input[k]);
        for (const sim::Reply& reply : step.replies) sent.insert(sent.end(), reply.bytes.begin(), reply.bytes.end());
        // Every index is kept, not just the last, so a data byte wrongly taken for the end command
        // would show up as an extra entry.
        if (step.ended) ended.push_back(k);
    }

    EXPECT_EQ(sent, expected);
    EXPECT_EQ(ended, std::vector<std::size_t>{input.size() - 1});
    EXPECT_TRUE(device.IsIdle());
    EXPECT_TRUE(std::equal(eeprom.begin(), eeprom.end(), device.Eeprom().begin()));
}

TEST(SimBootloader, EachSequenceHasItsRolesAndReplyCounts)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> input;
        std::vector<Heard> heard;
    };
    // Each row pairs raw input with the role and reply count of every byte. In the data row the
    // size is 1, so the first 'q' is stored as data and only the second ends the conversation. In
    // the unknown bytes row the 'b' after 'r' is no valid selector: it cancels the request without
    // greeting, and the next 'b' is greeted normally.
    const std::vector<Case> cases = {
        {"greeting", Bytes("biv"), {{"greeting b", 1}, {"greeting i", 1}, {"greeting v", 1}}},
        {"flash write, then idle again",
         Concat({Bytes("ewf"), {0x00, 0x02, 0xAA, 0xBB}, Bytes("b")}),
         {{"erase", 2},
          {"write request", 1},
          {"select flash", 1},
          {"flash size high", 0},
          {"flash size low", 0},
          {"flash data 0", 1},
          {"flash data 1", 1},
          {"greeting b", 1}}},
        {"size zero carries no data",
         Concat({Bytes("wf"), {0x00, 0x00}, Bytes("b")}),
         {{"write request", 1}, {"select flash", 1}, {"flash size high", 0}, {"flash size low", 0}, {"greeting b", 1}}},
        {"data bytes are never commands",
         Concat({Bytes("wf"), {0x00, 0x01}, Bytes("qq")}),
         {{"write request", 1},
          {"select flash", 1},
          {"flash size high", 0},
          {"flash size low", 0},
          {"flash data 0", 1},
          {"end", 1}}},
        {"reads", Bytes("rfre"), {{"read request", 1}, {"select flash", 1}, {"read request", 1}, {"select eeprom", 1}}},
        {"unknown bytes are not answered and drop a request",
         Concat({{0x00}, Bytes("x"), Bytes("wx"), Bytes("rb"), Bytes("b")}),
         {{"unexpected", 0},
          {"unexpected", 0},
          {"write request", 1},
          {"unexpected", 0},
          {"read request", 1},
          {"unexpected", 0},
          {"greeting b", 1}}},
        {"end", Bytes("q"), {{"end", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bootloader device;
        EXPECT_EQ(FeedAll(device, c.input), c.heard);
    }
}

TEST(SimBootloader, SizeIsBigEndian)
{
    Bootloader device;
    FeedAll(device, Concat({Bytes("wf"), {0x01, 0x02}}));
    // 0x01 0x02 means 258 bytes, so the last one has index 257 and the device is idle again. Read
    // the other way round the size would be 0x0201 = 513, and the device would still be waiting
    // for data.
    const auto heard = FeedAll(device, std::vector<std::uint8_t>(0x0102, 0x55));
    EXPECT_EQ(heard.back().role, "flash data 257");
    EXPECT_TRUE(device.IsIdle());
}

TEST(SimBootloader, EraseAnswersOnReceiptAndAgainWhenDone)
{
    Bootloader device(75);
    // Fresh memory already reads 0xFF, so without this fill the check after the erase would pass
    // even if nothing had been erased.
    device.Flash().fill(0x12);
    sim::Step step = device.Feed('e');
    ASSERT_EQ(step.replies.size(), 2u);
    EXPECT_EQ(step.replies[0].delayMs, 0);
    EXPECT_EQ(step.replies[1].delayMs, 75);
    // The memory is already cleared when Feed returns; the 75 ms only postpones the second reply.
    EXPECT_TRUE(std::all_of(device.Flash().begin(), device.Flash().end(), [](auto b) { return b == 0xFF; }));

    // With mergeErase both answer bytes travel in a single reply, which carries the full delay, so
    // nothing is sent on receipt.
    Bootloader merged(75, {.mergeErase = true});
    step = merged.Feed('e');
    ASSERT_EQ(step.replies.size(), 1u);
    EXPECT_EQ(step.replies[0].delayMs, 75);
    EXPECT_EQ(step.replies[0].bytes.size(), 2u);
}

TEST(SimBootloader, EepromBlockIsAnsweredOnlyAfterItsLastByte)
{
    Bootloader device;
    // Every byte value occurs, commands included.
    const std::vector<std::uint8_t> block = PatternImage(EepromSize);
    FeedAll(device, Bytes("we"));
    const auto heard = FeedAll(device, block);

    for (std::size_t n = 0; n < EepromSize; ++n) {
        // All bytes but the last are taken in silence. A host that waited for an echo after each
        // byte, as it can with flash, would wait in vain here.
        EXPECT_EQ(heard[n], (Heard{"eeprom data " + std::to_string(n), n + 1 == EepromSize ? 1u : 0u}));
    }
    EXPECT_TRUE(std::equal(block.begin(), block.end(), device.Eeprom().begin()));
    // Being greeted shows that the block ended after exactly EepromSize bytes; a device still
    // inside it would have taken this 'b' as data.
    EXPECT_EQ(device.Feed('b').role, "greeting b");
}

TEST(SimBootloader, FlashDataPastTheEndIsAnsweredButDiscarded)
{
    Bootloader device;
    const std::vector<std::uint8_t> image = PatternImage(FlashSize + 2);
    // The size is sent high byte first: 6144 + 2 = 6146 = 0x1802, so 0x18 and then 0x02.
    FeedAll(device,
            Concat({Bytes("ewf"),
                    {static_cast<std::uint8_t>(image.size() >> 8), static_cast<std::uint8_t>(image.size() & 0xFF)}}));
    const auto heard = FeedAll(device, image);

    EXPECT_EQ(heard[FlashSize - 1], (Heard{"flash data 6143", 1}));
    // Bytes beyond the memory still count towards the announced size and are still answered, so
    // the host's exchange stays in step and the device ends up idle.
    EXPECT_EQ(heard[FlashSize], (Heard{"flash data 6144 discarded", 1}));
    EXPECT_EQ(heard[FlashSize + 1], (Heard{"flash data 6145 discarded", 1}));
    EXPECT_TRUE(std::equal(device.Flash().begin(), device.Flash().end(), image.begin()));
    EXPECT_TRUE(device.IsIdle());
}

TEST(SimBootloader, ResetDropsAnySequenceButKeepsMemory)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> prefix;
        // The first byte of each memory after the reset: 0x42 where the prefix got as far as
        // storing data, 0xFF where it did not. The EEPROM row shows that bytes are stored as they
        // arrive, not when the block is complete.
        std::uint8_t flash0;
        std::uint8_t eeprom0;
    };
    const std::vector<Case> cases = {
        {"after a write request", Bytes("w"), 0xFF, 0xFF},
        {"after a read request", Bytes("r"), 0xFF, 0xFF},
        {"between the size bytes", Concat({Bytes("wf"), {0x00}}), 0xFF, 0xFF},
        {"inside flash data", Concat({Bytes("wf"), {0x00, 0x05, 0x42}}), 0x42, 0xFF},
        {"inside the eeprom block", Concat({Bytes("we"), {0x42, 0x43}}), 0xFF, 0x42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bootloader device;
        FeedAll(device, c.prefix);
        device.Reset();
        // In every row an unfinished sequence would have taken this 'b' as a selector, a size byte
        // or data, so a greeting proves the sequence was dropped.
        EXPECT_EQ(FeedAll(device, Bytes("b")), (std::vector<Heard>{{"greeting b", 1}}));
        EXPECT_EQ(device.Flash()[0], c.flash0);
        EXPECT_EQ(device.Eeprom()[0], c.eeprom0);
    }
}

TEST(SimBootloader, ReadBackFaultsChangeOnlyTheSentCopy)
{
    struct Case {
        const char* name;
        sim::ContentFaults faults;
        char selector;
        std::size_t dataBytes;  // sent after the non-data byte
        // Index into the data, not counting the selector. It is empty when the corrupt position
        // lies outside what is sent, as with index 20 in a read cut to 10 bytes.
        std::optional<std::size_t> flipped;
    };
    const std::vector<Case> cases = {
        {"clean flash", {}, 'f', FlashSize, {}},
        {"clean eeprom", {}, 'e', EepromSize, {}},
        {"first flash byte", {.corruptFlash = 0}, 'f', FlashSize, 0},
        {"last flash byte", {.corruptFlash = FlashSize - 1}, 'f', FlashSize, FlashSize - 1},
        {"index past the end", {.corruptFlash = FlashSize}, 'f', FlashSize, {}},
        {"flash fault leaves eeprom", {.corruptFlash = 3, .shortFlash = 2}, 'e', EepromSize, {}},
        {"last eeprom byte", {.corruptEeprom = EepromSize - 1}, 'e', EepromSize, EepromSize - 1},
        {"no flash data", {.shortFlash = 0}, 'f', 0, {}},
        {"short flash", {.shortFlash = 100}, 'f', 100, {}},
        {"short longer than memory", {.shortFlash = 10000}, 'f', FlashSize, {}},
        {"short eeprom", {.shortEeprom = 7}, 'e', 7, {}},
        {"corrupt within short", {.corruptEeprom = 3, .shortEeprom = 10}, 'e', 10, 3},
        {"corrupt beyond short", {.corruptEeprom = 20, .shortEeprom = 10}, 'e', 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bootloader device(0, c.faults);
        const std::vector<std::uint8_t> flash = PatternImage(FlashSize, 1);
        const std::vector<std::uint8_t> eeprom = PatternImage(EepromSize, 2);
        // The memories are filled directly rather than through the protocol, so the faults can
        // only show in the read.
        std::copy(flash.begin(), flash.end(), device.Flash().begin());
        std::copy(eeprom.begin(), eeprom.end(), device.Eeprom().begin());
        const std::vector<std::uint8_t>& memory = c.selector == 'f' ? flash : eeprom;

        std::vector<std::uint8_t> expected = {static_cast<std::uint8_t>(c.selector)};
        expected.insert(expected.end(), memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(c.dataBytes));
        // The 1 skips the selector, and the XOR inverts all eight bits. For corruptEeprom 3 with
        // shortEeprom 10, eleven bytes are expected and the one at index 4 is inverted.
        if (c.flipped) expected[1 + *c.flipped] ^= 0xFF;

        std::vector<std::uint8_t> sent;
        // The answer to 'r' is not collected, so `sent` starts at the selector just as `expected`
        // does. The second read below feeds both bytes in one call and has to drop that first
        // byte.
        FeedAll(device, Bytes("r"));
        FeedAll(device, {static_cast<std::uint8_t>(c.selector)}, &sent);
        EXPECT_EQ(sent, expected);
        // A second read gives the same: memory itself was never touched.
        std::vector<std::uint8_t> again;
        FeedAll(device, {'r', static_cast<std::uint8_t>(c.selector)}, &again);
        EXPECT_EQ(std::vector<std::uint8_t>(again.begin() + 1, again.end()), expected);
        EXPECT_TRUE(std::equal(flash.begin(), flash.end(), device.Flash().begin()));
    }
}

}  // namespace
}  // namespace quillmar::test
