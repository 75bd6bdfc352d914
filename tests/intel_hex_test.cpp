// SPDX-License-Identifier: MIT
// Intel HEX images through quillmar-cli and the real link against the
// simulator: the toolchain's own files, and hand-written ones with every
// record type and every broken rule. A good file programs exactly the bytes
// it describes; a broken one is refused before a byte reaches the device.
#include "support/HexRecords.h"
#include "support/Process.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

using namespace quillmar::test;

namespace {

// Runs quillmar-cli as a child process against a simulated board and compares what the board's
// memories hold afterwards with bytes worked out without the program's own HEX reader. One test
// has the AVR toolchain make both the HEX files and the raw reference; the other walks a table of
// small files, good and broken. Each file goes through the fixture's temporary folder to the
// command line, and from there to a fresh simulator, which is stopped before its memories or its
// received bytes are looked at.
ProcessResult Cli(const std::vector<std::string>& args)
{
    return RunProcess(QUILLMAR_CLI_PATH, args);
}

std::string Record(unsigned type, unsigned address, const std::vector<std::uint8_t>& data)
{
    return HexRecord(type, address, data);
}

std::string Data(unsigned address, const std::vector<std::uint8_t>& data)
{
    return HexData(address, data);
}

const std::string End = HexEnd;

// Gives the file back as text and not as bytes, so that a row can put a blank line, a changed
// record or a missing line end around it before Text() turns the whole into bytes. Line ends are
// CRLF unless the caller passes another.
std::string Lines(std::initializer_list<std::string> records, const char* end = "\r\n")
{
    const auto file = HexFile(records, end);
    return {file.begin(), file.end()};
}

std::vector<std::uint8_t> Text(const std::string& text)
{
    return {text.begin(), text.end()};
}

// 0xFF is what an erased cell reads as. The expected images use it twice over: for gaps between
// records, which the loader fills, and for the memory behind the image, which the run must leave
// alone.
std::vector<std::uint8_t> Erased(std::size_t count)
{
    return std::vector<std::uint8_t>(count, 0xFF);
}

// Both tests stand on this fixture, so without the toolchain the table test fails too, although it
// runs neither tool. A fatal failure in SetUp keeps the test body from running.
class IntelHexImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(AVR_GCC).empty() || std::string(AVR_OBJCOPY).empty())
            FAIL() << "the AVR toolchain is missing: scripts/setup.sh --tests installs it";
    }

    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        WriteFile(files / name, bytes);
        return files / name;
    }

    // ASSERT_EQ needs a function returning void, and it leaves Tool alone: the calling test goes
    // on with its next line, with the tool's error output already reported.
    void Tool(const std::string& program, const std::vector<std::string>& args)
    {
        ProcessResult r = RunProcess(program, args);
        ASSERT_EQ(r.status, 0) << program << ": " << r.err;
    }

    TempDir files;
};

}  // namespace

// What a user has: a program built by avr-gcc, its .hex and .eep made as
// every AVR makefile makes them. The device must end up holding what the
// toolchain's own raw conversion holds.
TEST_F(IntelHexImages, TheToolchainsFilesProgramTheBytesTheyDescribe)
{
    // The array's last element is set, so the EEPROM section is 40 bytes with a value at its far
    // end. PORTB and the volatile sink keep the loop from being optimised away, and the banner,
    // read at a changing index, has to stay as data, so the flash image holds more than code.
    Write("blink.c",
          Text("#include <avr/eeprom.h>\n"
               "#include <avr/io.h>\n"
               "uint8_t EEMEM calibration[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, [39] = 0x5A};\n"
               "static const char banner[] = \"quillmar test firmware\";\n"
               "volatile uint8_t sink;\n"
               "int main(void) {\n"
               "    DDRB = 0xFF;\n"
               "    for (uint16_t i = 0;; ++i) { PORTB = banner[i % sizeof banner]; sink = i; }\n"
               "}\n"));
    const std::string elf = files / "blink.elf";
    Tool(AVR_GCC, {"-mmcu=atmega328p", "-Os", "-o", elf, files / "blink.c"});
    // The ELF file keeps .eeprom at an address far above flash. Left in, it would give the HEX
    // file records past what a flash write takes.
    Tool(AVR_OBJCOPY, {"-O", "ihex", "-R", ".eeprom", elf, files / "blink.hex"});
    // Takes the EEPROM section alone and moves its load address to 0, because the records must
    // count from the start of the EEPROM and not from the section's place in the ELF file.
    Tool(AVR_OBJCOPY,
         {"-j", ".eeprom", "--set-section-flags=.eeprom=alloc,load", "--change-section-lma", ".eeprom=0", "-O", "ihex",
          elf, files / "blink.eep"});
    // The raw conversions take the same sections as the HEX ones, so the two differ in format
    // alone and the raw file can serve as the reference.
    Tool(AVR_OBJCOPY, {"-O", "binary", "-R", ".eeprom", elf, files / "blink.bin"});
    Tool(AVR_OBJCOPY,
         {"-j", ".eeprom", "--set-section-flags=.eeprom=alloc,load", "--change-section-lma", ".eeprom=0", "-O",
          "binary", elf, files / "blink-eeprom.bin"});
    // A raw image made HEX by the toolchain, placed past a gap.
    const auto pattern = PatternImage(3000, 7);
    Write("pattern.bin", pattern);
    // The 3000 bytes start at 0x100, which is 256, so the image ends at 3256. The run reports 3256
    // bytes and not 3000: an image counts from address 0, and the gap before the first record is
    // part of it.
    Tool(AVR_OBJCOPY,
         {"-I", "binary", "-O", "ihex", "--change-addresses", "0x100", files / "pattern.bin", files / "pattern.hex"});

    const auto flash = ReadFile(files / "blink.bin");
    const auto eeprom = ReadFile(files / "blink-eeprom.bin");
    // The numbers further down lean on these sizes: 40 is written out in the expected output and
    // in the EEPROM comparison. The flash image must also stay within the simulator's 6144 bytes,
    // or the unsigned subtraction there would wrap.
    ASSERT_GT(flash.size(), 100u);
    ASSERT_EQ(eeprom.size(), 40u);
    {
        SimDevice sim;
        ProcessResult r =
            Cli({"--port", sim.Path(), "--flash", files / "blink.hex", "--eeprom", files / "blink.eep", "--verify"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "flash: " + std::to_string(flash.size()) + " bytes written and verified\n"
                         "EEPROM: 40 bytes written and verified\n");
        sim.Stop();
        // The whole memory is compared, not just the image's length, so a byte written behind the
        // image would show as well.
        EXPECT_EQ(sim.Flash(), Concat({flash, Erased(6144 - flash.size())}));
        EXPECT_EQ(sim.Eeprom(), Concat({eeprom, Erased(512 - 40)}));
    }
    {
        SimDevice sim;
        ProcessResult r = Cli({"--port", sim.Path(), "--flash", files / "pattern.hex", "--verify"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "flash: 3256 bytes written and verified\n");
        sim.Stop();
        EXPECT_EQ(sim.Flash(), Concat({Erased(0x100), pattern, Erased(6144 - 3256)}));
    }
}

// Each row gets its own simulator and ends in one of two ways: the memory holds exactly the
// expected bytes, or the run exits with 2, says one line and sends nothing.
TEST_F(IntelHexImages, EveryRecordTypeAndEveryBrokenRule)
{
    // Four bytes each, so b at address 4 follows a without a gap. The broken rows spell out b's
    // record by hand: 04+00+04+00+11+24+1F+BE is 0x11A, whose low byte 0x1A calls for the checksum
    // 0xE6.
    const std::vector<std::uint8_t> a = {0x0C, 0x94, 0x34, 0x00}, b = {0x11, 0x24, 0x1F, 0xBE};
    // Whether programmed is set decides what a row expects. A plain {} there leaves it unset and
    // means refused; an image of no bytes has to be spelled as an empty vector, or the row would
    // wait for a refusal.
    struct Row {
        const char* name;
        std::vector<std::uint8_t> file;
        bool eeprom = false;                                       // the file is the EEPROM image, else the flash one
        std::optional<std::vector<std::uint8_t>> programmed = {};  // what the memory must hold from address 0
        std::string refused = {};  // else: the one line that refuses it, after the file's name
        std::vector<std::string> extra = {};
    };
    // The addresses sit on the edges. Segment 0x0010 times 16 is 0x100. Four bytes at 0x1FC end at
    // 0x1FF, the last of 512, while from 0x1FE the third one lands on 0x200. Linear address 0x0001
    // stands for 0x10000, just past the 65535 bytes allowed. And b at 3 meets the last byte of a.
    const std::vector<Row> rows = {
        // Good files.
        {"data records and the end", Text(Lines({Data(0, a), Data(4, b), End})), false, Concat({a, b})},
        {"lower-case digits, LF line ends, blank lines, no line end at the last",
         Text("\n" + Lines({Data(0, a)}, "\n") + "\n\n" +
              [&] {
                  std::string s = Data(4, b);
                  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
                  return s;
              }()
              + "\n" + End),
         false, Concat({a, b})},
        {"records out of order, a gap filled with 0xFF", Text(Lines({Data(8, b), Data(0, a), End})), false,
         Concat({a, Erased(4), b})},
        {"extended segment address (02)", Text(Lines({Record(0x02, 0, {0x00, 0x10}), Data(0, a), End})), false,
         Concat({Erased(0x100), a})},
        {"extended linear address (04) of 0", Text(Lines({Record(0x04, 0, {0x00, 0x00}), Data(0, a), End})), false, a},
        {"start addresses (03, 05) are passed over",
         Text(Lines({Record(0x03, 0, {0, 0, 0x38, 0}), Data(0, a), Record(0x05, 0, {0, 0, 0, 0xCD}), End})), false, a},
        {"a byte-order mark before the first record", Concat({{0xEF, 0xBB, 0xBF}, Text(Lines({Data(0, a), End}))}),
         false, a},
        {"the EEPROM's last byte", Text(Lines({Data(0x1FC, b), End})), true, Concat({Erased(0x1FC), b})},
        {"only the end record: an empty image", Text(Lines({End})), false, std::vector<std::uint8_t>{}},
        {"HEX sent raw when asked",
         Text(Lines({Data(0, a), End})),
         false,
         Text(Lines({Data(0, a), End})),
         {},
         {"--format", "raw"}},
        {"raw bytes that start like no record",
         {0x0C, 0x94, ':', '1', '0'},
         false,
         std::vector<std::uint8_t>{0x0C, 0x94, ':', '1', '0'}},
        {"raw bytes that start with ':' but no digit (rjmp)",
         {':', 0xC0, '1', '0'},
         false,
         std::vector<std::uint8_t>{':', 0xC0, '1', '0'}},
        {"raw bytes that start with ':' and digits, then no text",
         {':', '1', '0', 0x94, 0x0C, '\n', ':', '1'},
         false,
         std::vector<std::uint8_t>{':', '1', '0', 0x94, 0x0C, '\n', ':', '1'}},

        // Broken files: each the step's file error, refused.
        {"a wrong checksum",
         Text(Lines({Data(0, a), ":0400040011241FBE00", End})),
         false,
         {},
         ": Intel HEX line 2: checksum 0x00, its bytes call for 0xE6"},
        {"a character that is no hex digit",
         Text(Lines({Data(0, a), ":04000400I1241FBEE6", End})),
         false,
         {},
         ": Intel HEX line 2: 'I' is not a hex digit"},
        {"a record shorter than its count",
         Text(Lines({":0400000011241F8E", End})),
         false,
         {},
         ": Intel HEX line 1 is not as long as its byte count says"},
        {"an odd digit out",
         Text(Lines({Data(0, a) + "0", End})),
         false,
         {},
         ": Intel HEX line 1 is not as long as its byte count says"},
        {"an unknown record type",
         Text(Lines({Record(0x06, 0, {1}), End})),
         false,
         {},
         ": Intel HEX line 1: unknown record type 0x06"},
        {"an address record of the wrong size",
         Text(Lines({Record(0x04, 0, {0, 0, 0}), Data(0, a), End})),
         false,
         {},
         ": Intel HEX line 1: a record of type 0x04 holds 2 bytes"},
        {"an end record with data",
         Text(Lines({Data(0, a), Record(0x01, 0, {0})})),
         false,
         {},
         ": Intel HEX line 2: a record of type 0x01 holds 0 bytes"},
        {"no end record: cut short",
         Text(Lines({Data(0, a), Data(4, b)})),
         false,
         {},
         ": Intel HEX without an end-of-file record (cut short?)"},
        {"a record after the end",
         Text(Lines({Data(0, a), End, Data(4, b)})),
         false,
         {},
         ": Intel HEX line 3 comes after the end-of-file record"},
        {"two records for one byte",
         Text(Lines({Data(0, a), Data(3, b), End})),
         false,
         {},
         ": Intel HEX line 2 places a byte at 0x0003 that an earlier record placed"},
        {"a line that is no record",
         Text(Lines({Data(0, a), "; built by hand", End})),
         false,
         {},
         ": Intel HEX line 2 does not start with ':'"},
        {"a byte past the EEPROM",
         Text(Lines({Data(0x1FE, a), End})),
         true,
         {},
         ": Intel HEX line 1 places a byte at 0x0200; the EEPROM holds 512"},
        {"a byte past what a flash write takes",
         Text(Lines({Record(0x04, 0, {0x00, 0x01}), Data(0, a), End})),
         false,
         {},
         ": Intel HEX line 2 places a byte at 0x10000; a flash write takes at most 65535"},
        {"raw bytes read as HEX when asked",
         {0x0C, 0x94, 0x34, 0x00},
         false,
         {},
         ": Intel HEX line 1 does not start with ':'",
         {"--format", "ihex"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Neither name ends in .bin, which would make the file raw whatever it holds. With these
        // names the content decides, unless the row passes --format.
        const std::string file = Write(row.eeprom ? "image.eep" : "image.hex", row.file);
        SimDevice sim;
        std::vector<std::string> args = {"--port", sim.Path(), row.eeprom ? "--eeprom" : "--flash", file, "--verify"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        ProcessResult r = Cli(args);
        // Stopped ahead of both branches, since one reads the memories and the other the bytes
        // received.
        sim.Stop();
        if (row.programmed) {
            EXPECT_EQ(r.status, 0) << r.err;
            const auto& bytes = *row.programmed;
            if (row.eeprom) {
                EXPECT_EQ(sim.Eeprom(), Concat({bytes, Erased(512 - bytes.size())}));
            } else {
                EXPECT_EQ(sim.Flash(), Concat({bytes, Erased(6144 - bytes.size())}));
            }
        } else {
            EXPECT_EQ(r.status, 2);
            // The complete error output is compared, so a second line would fail the row too. The
            // refusal text begins with its own colon because it follows the file's name directly.
            EXPECT_EQ(r.err,
                      std::string("quillmar-cli: ") + (row.eeprom ? "EEPROM" : "flash") + " image " + file + row.refused
                          + "\n");
            // Exit code and message alone would not show when the refusal came. An empty record of
            // received bytes proves that it came before the first exchange with the board.
            EXPECT_TRUE(sim.Received().empty()) << "bytes sent for a refused image";
        }
    }
}
