// SPDX-License-Identifier: MIT
// The fault table's rows spelled out, and the conversation and results each row expects.
#include "FaultRows.h"

#include "HostStream.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <optional>

namespace quillmar::test {

// The row texts spell this size out ("2000 bytes written", the 1999 of the last-byte row) and the
// offsets below are computed from it, so changing 2000 means changing all of them together.
const std::vector<std::uint8_t> FlashImage = PatternImage(2000, 1);
// Shorter than the 512-byte EEPROM on purpose of the rows: the result lines name 100 bytes, while
// the counts for a broken-off block run to 512. Offsets 0 to 99 are compared with the image, and
// 511 falls past it.
const std::vector<std::uint8_t> EepromImage = PatternImage(100, 2);

namespace {

// Where the standard row's bytes fall in the conversation (0-based, as the
// simulator counts):
constexpr std::size_t FlashData = 8;           // after b i v e w f and the two size bytes
// The 2000 image bytes take positions 8 to 2007, so r is at 2008 and f at 2009. Valid only while
// the flash image has 2000 bytes.
constexpr std::size_t FlashReadSelect = 2009;  // the f of r f
// The w and e of the EEPROM write follow at 2010 and 2011, which puts the first byte of the block
// at 2012.
constexpr std::size_t EepromBlock = 2012;      // after w e
// One past the block: 2012 + 512 = 2524. The block's last byte is therefore EepromBlockEnd - 1,
// the position the slow-device row delays. As a count of bytes received, 2524 means the block
// arrived whole.
constexpr std::size_t EepromBlockEnd = 2524;
// The r of the EEPROM read-back is at 2524, directly after the block, and its e at 2525. A run
// that breaks off waiting for this read-back has sent 2526 bytes, hence the + 1 in the rows.
constexpr std::size_t EepromReadSelect = 2525;
// ... and in what the device sends back.
constexpr std::size_t FlashStreamStart = 2008;   // after the replies up to r
// The flash read-back is 6144 bytes whatever the image's size, so it ends at 2008 + 6144 = 8152.
// The five bytes up to 8157 are the replies that come before the EEPROM stream.
constexpr std::size_t EepromStreamStart = 8157;  // after the flash read-back, w e, the block and r

// Pads with zeros to at least `digits` digits but never cuts a longer value: Hex(1000, 4) gives
// 0x03E8, and Hex(65536, 4) would give five digits.
std::string Hex(unsigned value, int digits)
{
    // Room for 0x, the eight digits of a 32-bit value and the terminator, as long as `digits`
    // stays at 13 or below.
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// The message a verify failure is expected to give. `at` indexes the image directly, so it has to
// be below the image's size; a read-back error past the image is not compared and has no such
// message.
std::string Mismatch(const char* memory, const std::vector<std::uint8_t>& image, std::size_t at)
{
    // A corrupted byte is expected to come back with all its bits inverted, so an expected 0x5A
    // would be read as 0xA5. The image byte widens to unsigned before the XOR, and the mask
    // touches only the low eight bits, so the result still prints as two digits.
    return std::string(memory) + " verify failed at " + Hex(static_cast<unsigned>(at), 4) + ": expected "
        + Hex(image[at], 2) + ", read " + Hex(image[at] ^ 0xFFu, 2);
}

// The same mismatch in a memory's result line.
std::string Result(const std::string& start, const std::vector<std::uint8_t>& image, std::size_t at)
{
    // `start` carries the memory's name and the size written; the offset and the two bytes are
    // worked out as in Mismatch(), and the two must stay in agreement because a row uses both for
    // one fault.
    return start + " at " + Hex(static_cast<unsigned>(at), 4) + " (expected " + Hex(image[at], 2) + ", read "
        + Hex(image[at] ^ 0xFFu, 2) + ")";
}

// `pattern` with '#' standing for a decimal number.
// Appends to the flash image once the device has taken part of it.
void GrowTheFlashImageMidWrite(SimDevice& sim, ChildProcess&, const std::string& flashPath)
{
    // 509 bytes received means that image byte 500, at position 508, has arrived. The row delays
    // the reply to that very byte, so the file grows from 2000 to 5000 bytes while the host is
    // waiting. The row's own image stays FlashImage, so the conversation worked out for it still
    // holds 2000 bytes.
    sim.AwaitReceived(FlashData + 501);
    auto bytes = ReadFile(flashPath);
    bytes.insert(bytes.end(), 3000, 0x5A);
    WriteFile(flashPath, bytes);
}

// Ends the run while it waits for a reply in the middle of the flash write:
// a user's Ctrl-C or Ctrl-\\, a supervisor's stop, an abort, a kill -9.
During InterruptMidWrite(int signal)
{
    // The signal number is captured by value because the returned function runs long after this
    // call has ended. At 509 bytes received, image byte 500 has been sent but its reply is held
    // back by the row's simulator options, so the confirmed count is 500 and not 501. Without that
    // held-back reply the run would move on and the count in the message would vary.
    return [signal](SimDevice& sim, ChildProcess& cli, const std::string&) {
        sim.AwaitReceived(FlashData + 501);
        cli.Signal(signal);
    };
}

// Fast rows: silence is noticed after this, not after the 5 s default.
const std::vector<std::string> Quick = {"--timeout", "300"};

// The rows are filled in by position, so a row that needs a late field, such as the port's state
// or the action during the run, has to spell out every field before it, while fields left off the
// end keep their defaults. An expected status of -1 marks a run that a signal killed, as opposed
// to 128 plus the signal number, with which the program itself exits after SIGINT or SIGTERM.
std::vector<Row> MakeRows()
{
    // Counts the bytes that are still answered; the next one is received but gets no reply.
    // Stopping after 1008 therefore leaves 1009 bytes received and 1000 image bytes confirmed.
    const std::string stopsAt = "--stop-after";
    // Counts the bytes received when the line drops, including the one that gets no answer. The
    // same place in the flash write is thus 1009 here and 1008 with --stop-after.
    const std::string hangsUpAt = "--hangup-after";
    // Counts what the device has sent, which is the only way to place a hang-up inside a
    // read-back: the host sends nothing while it reads, so the received count stands still.
    const std::string hangsUpSending = "--hangup-after-sent";
    auto n = [](std::size_t v) { return std::to_string(v); };
    // Position 508 is image byte 500. The two seconds give InterruptMidWrite() time to deliver its
    // signal while that reply is still outstanding.
    const std::vector<std::string> slowAtByte500 = {"--reply-delay-ms", "2000", "--delay-at", n(FlashData + 500)};
    // The result lines on stdout ('#' stands for any number).
    const std::string flashDone = "flash: 2000 bytes written and verified";
    // Names the image's 100 bytes, not the 512 of the block that goes over the line.
    const std::string eepromDone = "EEPROM: 100 bytes written and verified";
    // For runs that end before the erase is sent: both memories are untouched and both lines give
    // the same reason.
    auto neither = [](const std::string& why) -> std::vector<std::string> {
        return {"flash: not written: " + why, "EEPROM: not written: " + why};
    };
    // The flash is written first, so a run that breaks off there never reaches the EEPROM. Once
    // the erase has been sent, the flash counts as partly written even at 0 of 2000 bytes, since
    // its old contents can no longer be relied on.
    auto flashBrokeOff = [](const std::string& how, const std::string& why) -> std::vector<std::string> {
        return {"flash: " + how + ": " + why, "EEPROM: not written: " + why};
    };
    // The flash line is the full success line, because the EEPROM is started only after the flash
    // has been read back. Capturing by reference is fine here: the lambda is called only while the
    // table is being built.
    auto eepromBrokeOff = [&](const std::string& how, const std::string& why) -> std::vector<std::string> {
        return {flashDone, "EEPROM: " + how + ": " + why};
    };
    // Used when all the data was confirmed but the read-back did not complete, however much of it
    // arrived. A read-back that stops after 3000 bytes has covered the whole image, yet it still
    // counts as not verified.
    const std::string unverifiedFlash = "2000 bytes written, not verified";
    const std::string unverifiedEeprom = "100 bytes written, not verified";
    // Rows expecting status 0 also leave their result lines empty in most cases, so an empty list
    // has to be read together with the expected status.
    const std::vector<std::string> refused = {};  // nothing on stdout: the run never began
    // A signal the program does not handle ends it before it can print a summary, so these rows
    // expect no message either.
    const std::vector<std::string> died = {};     // nor when the program is killed
    // clang-format off: a row a line, as the table reads
    return {
        // A device that goes quiet: the run gives up, closes and sends nothing more.
        {"never answers", {"--silent"}, 3, {NotResponding}, neither(NotResponding), 1, 5s, Quick},
        {"stops in the greeting", {stopsAt, "1"}, 3, {NotResponding}, neither(NotResponding), 2, 5s, Quick},
        {"stops before answering the erase",
         {stopsAt, "3"},
         3,
         {NotResponding},
         flashBrokeOff("partly written, 0 of 2000 bytes", NotResponding),
         4,
         5s,
         Quick},
        {"never finishes the erase",
         {"--erase-ms", "60000"},
         3,
         {NotResponding},
         flashBrokeOff("partly written, 0 of 2000 bytes", NotResponding),
         4,
         5s,
         Quick},
        {"stops in the middle of the flash write",
         {stopsAt, n(FlashData + 1000)},
         3,
         {NotResponding},
         flashBrokeOff("partly written, 1000 of 2000 bytes", NotResponding),
         FlashData + 1001,
         5s,
         Quick},
        {"stops in the EEPROM block",
         {stopsAt, n(EepromBlock + 88)},
         3,
         {NotResponding},
         eepromBrokeOff("512 of 512 bytes sent, not confirmed", NotResponding),
         EepromBlockEnd,
         5s,
         Quick},
        {"never starts the flash read-back",
         {stopsAt, n(FlashReadSelect)},
         3,
         {NotResponding},
         flashBrokeOff(unverifiedFlash, NotResponding),
         FlashReadSelect + 1,
         5s,
         Quick},
        {"short flash read-back, inside the image",
         {"--short-flash", "100"},
         3,
         {NotResponding},
         flashBrokeOff(unverifiedFlash, NotResponding),
         FlashReadSelect + 1,
         5s,
         Quick},
        {"short flash read-back, inside the drain",
         {"--short-flash", "3000"},
         3,
         {NotResponding},
         flashBrokeOff(unverifiedFlash, NotResponding),
         FlashReadSelect + 1,
         5s,
         Quick},
        {"never starts the EEPROM read-back",
         {stopsAt, n(EepromReadSelect)},
         3,
         {NotResponding},
         eepromBrokeOff(unverifiedEeprom, NotResponding),
         EepromReadSelect + 1,
         5s,
         Quick},
        {"short EEPROM read-back",
         {"--short-eeprom", "50"},
         3,
         {NotResponding},
         eepromBrokeOff(unverifiedEeprom, NotResponding),
         EepromReadSelect + 1,
         5s,
         Quick},

        // The adapter pulled out: the port is gone, the run says so at once.
        {"hangs up in the greeting",
         {hangsUpAt, "2"},
         3,
         {PortError},
         neither(PortError),
         2,
         5s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::Sim,
         After::Gone},
        {"hangs up in the erase",
         {hangsUpAt, "4"},
         3,
         {PortError},
         flashBrokeOff("partly written, 0 of 2000 bytes", PortError),
         4,
         5s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::Sim,
         After::Gone},
        {"hangs up in the middle of the flash write",
         {hangsUpAt, n(FlashData + 1001)},
         3,
         {PortError},
         flashBrokeOff("partly written, 1000 of 2000 bytes", PortError),
         FlashData + 1001,
         5s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::Sim,
         After::Gone},
        // The block goes out unanswered: how far the host got before it saw the hang-up varies.
        {"hangs up in the EEPROM block",
         {hangsUpAt, n(EepromBlock + 88)},
         3,
         {PortError},
         eepromBrokeOff("# of 512 bytes sent, not confirmed", PortError),
         EepromBlock + 88,
         5s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::Sim,
         After::Gone},
        {"hangs up in the middle of the flash read-back",
         {hangsUpSending, n(FlashStreamStart + 3001)},
         3,
         {PortError},
         flashBrokeOff(unverifiedFlash, PortError),
         FlashReadSelect + 1,
         5s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::Sim,
         After::Gone},
        {"hangs up in the middle of the EEPROM read-back",
         {hangsUpSending, n(EepromStreamStart + 51)},
         3,
         {PortError},
         eepromBrokeOff(unverifiedEeprom, PortError),
         EepromReadSelect + 1,
         5s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::Sim,
         After::Gone},

        // Wrong read-back bytes: "Failed.", the line kept in step to the end.
        {"flash read-back wrong at its first byte",
         {"--corrupt-flash", "0"},
         1,
         {Mismatch("flash", FlashImage, 0)},
         {Result("flash: 2000 bytes written, verify failed", FlashImage, 0), eepromDone}},
        {"flash read-back wrong in the middle",
         {"--corrupt-flash", "1000"},
         1,
         {Mismatch("flash", FlashImage, 1000)},
         {Result("flash: 2000 bytes written, verify failed", FlashImage, 1000), eepromDone}},
        {"flash read-back wrong at the image's last byte",
         {"--corrupt-flash", "1999"},
         1,
         {Mismatch("flash", FlashImage, 1999)},
         {Result("flash: 2000 bytes written, verify failed", FlashImage, 1999), eepromDone}},
        {"flash read-back wrong only past the image (drained, not compared)", {"--corrupt-flash", "6143"}, 0, {}, {}},
        {"EEPROM read-back wrong at its first byte",
         {"--corrupt-eeprom", "0"},
         1,
         {Mismatch("EEPROM", EepromImage, 0)},
         {flashDone, Result("EEPROM: 100 bytes written, verify failed", EepromImage, 0)}},
        {"EEPROM read-back wrong in the middle",
         {"--corrupt-eeprom", "50"},
         1,
         {Mismatch("EEPROM", EepromImage, 50)},
         {flashDone, Result("EEPROM: 100 bytes written, verify failed", EepromImage, 50)}},
        {"EEPROM read-back wrong at the image's last byte",
         {"--corrupt-eeprom", "99"},
         1,
         {Mismatch("EEPROM", EepromImage, 99)},
         {flashDone, Result("EEPROM: 100 bytes written, verify failed", EepromImage, 99)}},
        {"EEPROM read-back wrong only past the image", {"--corrupt-eeprom", "511"}, 0, {}, {}},

        // Odd but working devices: the run must succeed.
        {"both erase replies in one piece", {"--merge-erase"}, 0, {}, {}, Whole, 10s, Quick},
        {"unsolicited bytes queued before the greeting", {"--junk", "7"}, 0, {}, {}},
        {"slow device: erase, read-back and EEPROM block each answered 3 s late",
         {"--erase-ms", "3000", "--reply-delay-ms", "3000", "--delay-at",
          n(FlashReadSelect) + "," + n(EepromBlockEnd - 1)},
         0,
         {},
         {},
         Whole,
         30s},

        // Ports that cannot be had: nothing is opened, nothing sent.
        {"port held by another run",
         {},
         3,
         {PortError},
         neither(PortError),
         0,
         5s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::HeldBySomeoneElse},
        {"port another program holds exclusively, without a lock",
         {},
         3,
         {PortError},
         neither(PortError),
         0,
         5s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::HeldExclusively},
        {"port path that does not exist",
         {},
         3,
         {PortError},
         neither(PortError),
         0,
         5s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::Missing},
        {"port path that is a regular file",
         {},
         3,
         {PortError},
         neither(PortError),
         0,
         5s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::RegularFile},
        {"port path that is a directory",
         {},
         3,
         {PortError},
         neither(PortError),
         0,
         5s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::Directory},

        // Images that cannot be used: refused before the port opens, the file and the reason named.
        {"flash image is a directory",
         {},
         2,
         {"flash image FLASH_FILE: Is a directory"},
         refused,
         0,
         5s,
         {},
         ADirectory},
        {"flash image fails to read",
         {},
         2,
         {"flash image FLASH_FILE: Input/output error"},
         refused,
         0,
         5s,
         {},
         AFileThatFailsToRead},
        {"EEPROM image is a directory",
         {},
         2,
         {"EEPROM image EEPROM_FILE: Is a directory"},
         refused,
         0,
         5s,
         {},
         Img(FlashImage),
         ADirectory},
        {"flash image is a FIFO (never waited on)",
         {},
         2,
         {"flash image FLASH_FILE: not a regular file"},
         refused,
         0,
         5s,
         {},
         AFifo},
        {"EEPROM image of 513 bytes",
         {},
         2,
         {"EEPROM image EEPROM_FILE is 513 bytes; the EEPROM holds 512"},
         refused,
         0,
         5s,
         {},
         Img(FlashImage),
         Img(PatternImage(513, 3))},
        {"flash image of 65536 bytes",
         {},
         2,
         {"flash image FLASH_FILE is 65536 bytes; a flash write takes at most 65535"},
         refused,
         0,
         5s,
         {},
         Img(PatternImage(65536, 4))},
        {"flash image one byte past the read-back, verified",
         {},
         2,
         {"flash image FLASH_FILE is 6145 bytes; the device reads back only 6144, so it cannot be verified"},
         refused,
         0,
         5s,
         {},
         Img(PatternImage(6145, 5)),
         NoImage},
        // ... and those that can.
        {"empty flash image",
         {},
         0,
         {},
         {"flash: empty image, nothing sent", eepromDone},
         Whole,
         10s,
         {},
         Img({}),
         Img(EepromImage)},
        {"EEPROM image of 512 bytes", {}, 0, {}, {}, Whole, 10s, {}, Img(FlashImage), Img(PatternImage(512, 3))},
        {"flash image of 65535 bytes", {}, 0, {}, {}, Whole, 60s, {}, Img(PatternImage(65535, 4)), NoImage, false},
        {"flash image grows while the run is under way",
         {"--reply-delay-ms", "500", "--delay-at", n(FlashData + 500)},
         0,
         {},
         {},
         Whole,
         15s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::Sim,
         After::Free,
         GrowTheFlashImageMidWrite},

        // Stopped from outside while a reply is awaited: the wait ends at once,
        // the port is released, and what was left half done is said.
        {"run stopped by SIGTERM in the middle of the flash write",
         {"--reply-delay-ms", "20000", "--delay-at", n(FlashData + 500)},
         128 + SIGTERM,
         {"interrupted: flash partly written, 500 of 2000 bytes"},
         flashBrokeOff("partly written, 500 of 2000 bytes", "interrupted"),
         FlashData + 501,
         5s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::Sim,
         After::Free,
         InterruptMidWrite(SIGTERM)},
        {"Ctrl-C while the device is silent in the middle of the flash write",
         {stopsAt, n(FlashData + 500)},
         128 + SIGINT,
         {"interrupted: flash partly written, 500 of 2000 bytes"},
         flashBrokeOff("partly written, 500 of 2000 bytes", "interrupted"),
         FlashData + 501,
         5s,
         {"--timeout", "60000"},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::Sim,
         After::Free,
         InterruptMidWrite(SIGINT)},
        // Signals the program does not handle: the port must not stay locked for the next run.
        {"run stopped by SIGQUIT in the middle of the flash write",
         slowAtByte500,
         -1,
         {},
         died,
         FlashData + 501,
         10s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::Sim,
         After::Free,
         InterruptMidWrite(SIGQUIT)},
        {"run aborted (SIGABRT) in the middle of the flash write",
         slowAtByte500,
         -1,
         {},
         died,
         FlashData + 501,
         10s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::Sim,
         After::Free,
         InterruptMidWrite(SIGABRT)},
        // Nothing in the run can act on this one: the device's side clears the flag.
        {"run killed (SIGKILL) in the middle of the flash write",
         slowAtByte500,
         -1,
         {},
         died,
         FlashData + 501,
         10s,
         {},
         Img(FlashImage),
         Img(EepromImage),
         true,
         Port::Sim,
         After::FreedByTheDevice,
         InterruptMidWrite(SIGKILL),
         true},
    };
    // clang-format on
}

}  // namespace

// The table is built once, on the first call, and lives until the program ends, so references to
// its rows, including those FaultRow() hands out, stay valid.
const std::vector<Row>& FaultRows()
{
    // Initialising a function-local static is thread-safe in C++, so concurrent first calls still
    // build one table.
    static const std::vector<Row> rows = MakeRows();
    return rows;
}

// Finds a row by its exact fault text, case and punctuation included. Rewording a fault in the
// table therefore also means rewording it wherever it is looked up.
const Row& FaultRow(const std::string& fault)
{
    for (const Row& row : FaultRows())
        if (fault == row.fault) return row;
    // ADD_FAILURE marks the test as failed but does not stop it, so a misspelt name cannot pass
    // unnoticed even though the function goes on to return a row.
    ADD_FAILURE() << "no fault row named " << fault;
    // A reference has to refer to something. The first row stands in, which relies on the table
    // never being empty.
    return FaultRows().front();
}

// Turns a fault into a name made of letters and digits, as GoogleTest wants for parameterised
// tests: "never answers" becomes NeverAnswers. Faults that differ only in punctuation, or in the
// case of a word's first letter, would give the same name, and GoogleTest requires the names to be
// unique.
std::string TestName(const Row& row)
{
    std::string name;
    // Starts true so that the very first letter is capitalised as well.
    bool wordStart = true;
    for (const char* c = row.fault; *c; ++c) {
        // std::isalnum and std::toupper are undefined for negative values, which a plain char can
        // hold for bytes outside ASCII.
        const auto ch = static_cast<unsigned char>(*c);
        if (!std::isalnum(ch)) {
            // Several separators in a row still make one word break, so "aborted (SIGABRT) in"
            // gives AbortedSIGABRTIn.
            wordStart = true;
            continue;
        }
        // Only the first character of a word changes. Capitals further in are kept, and digits
        // pass through toupper unchanged: "EEPROM image of 512 bytes" becomes
        // EEPROMImageOf512Bytes.
        name += wordStart ? static_cast<char>(std::toupper(ch)) : static_cast<char>(ch);
        wordStart = false;
    }
    return name;
}

// `pattern` with '#' standing for a decimal number.
bool Matches(const std::string& text, const std::string& pattern)
{
    // Walks the text once without backtracking; `t` is the next character not yet matched. "# of
    // 512 bytes sent" accepts "88 of 512 bytes sent", but not " of 512 bytes sent".
    std::size_t t = 0;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] != '#') {
            // The length is tested first so that a text shorter than the pattern fails instead of
            // being read past its end. The comparison also moves `t` on.
            if (t >= text.size() || text[t++] != pattern[p]) return false;
            continue;
        }
        // Takes the whole run of digits, so a pattern with a digit or a second '#' directly after
        // a '#' can never match.
        const std::size_t digits = t;
        while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
        // At least one digit is required; a missing number is a mismatch.
        if (t == digits) return false;
    }
    // The whole text must be used up, so extra characters after the pattern's end fail the match.
    return t == text.size();
}

// What the device should have received for the row's inputs, whole.
std::vector<std::uint8_t> Conversation(const Row& row)
{
    // Gives no value for a memory that gets no data: no image, one that is not plain bytes, an
    // empty one, or one over the limit. The limits are inclusive, so 65535 flash bytes and 512
    // EEPROM bytes count as sent, while 65536 and 513 do not.
    auto sent = [](const ImageArg& image, std::size_t limit) -> std::optional<std::vector<std::uint8_t>> {
        if (image.kind != ImageArg::Bytes || image.bytes.empty() || image.bytes.size() > limit) return std::nullopt;
        return image.bytes;
    };
    // The row's fault plays no part here. The row with a 513-byte EEPROM image still yields the
    // flash half of a conversation, and it is the row's own received count of 0 that says nothing
    // goes out.
    return ExpectedConversation(sent(row.flash, 65535), sent(row.eeprom, 512), row.verify);
}

// The result lines of a run in which everything worked, flash before EEPROM. With verification
// off, the 65535-byte row gives just "flash: 65535 bytes written".
std::vector<std::string> UsualSummary(const Row& row)
{
    std::vector<std::string> out;
    auto line = [&](const char* memory, const ImageArg& image) {
        // Only an absent image is skipped. An empty one would be reported as 0 bytes written,
        // which is why the empty-flash row spells out its own lines.
        if (image.kind == ImageArg::None) return;
        out.push_back(std::string(memory) + ": " + std::to_string(image.bytes.size()) + " bytes written"
                      + (row.verify ? " and verified" : ""));
    };
    line("flash", row.flash);
    line("EEPROM", row.eeprom);
    return out;
}

}  // namespace quillmar::test
