// SPDX-License-Identifier: MIT
// A board's serial number in its copy of the EEPROM image.
#include "run/SerialNumber.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// Turns format and address text into a field for the tests that need a valid one. If parsing
// fails, the expectation records the parser's reason and value_or hands back a default field, so
// the test goes on to fail visibly instead of dereferencing an empty optional.
SerialField Field(const std::string& format, const std::string& address)
{
    std::string why;
    auto field = ParseSerialField(format, address, why);
    EXPECT_TRUE(field) << why;
    return field.value_or(SerialField{});
}

}  // namespace

TEST(SerialNumber, EachFormatWritesItsBytesAtTheAddressAndNothingElse)
{
    const struct {
        std::string format, address;
        std::int64_t number;
        // The address as a plain number, worked out by hand from the text: "0X1FC" is 508, so both
        // the 0x and 0X prefixes are exercised.
        std::uint32_t at;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"u16le", "0x10", 0x1234, 16, {0x34, 0x12}},
        {"u16be", "16", 0x1234, 16, {0x12, 0x34}},
        {"u32le", "0", 0x12345678, 0, {0x78, 0x56, 0x34, 0x12}},
        {"u32be", "0X1FC", 0x12345678, 508, {0x12, 0x34, 0x56, 0x78}},
        {"ascii:6", "100", 4711, 100, {'0', '0', '4', '7', '1', '1'}},
        {"ascii:3", "509", 999, 509, {'9', '9', '9'}},
        {"u16le", "510", 0, 510, {0, 0}},
    };
    // 512 bytes is the full EEPROM, so the cases at 508 with four bytes, 509 with three and 510
    // with two each end exactly on its last byte.
    const std::vector<std::uint8_t> image = test::PatternImage(512, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format + " at " + c.address);
        const SerialField field = Field(c.format, c.address);
        std::string why;
        ASSERT_TRUE(SerialNumberFits(field, c.number, why)) << why;
        const auto stamped = StampSerialNumber(image, field, c.number);
        ASSERT_EQ(stamped.size(), image.size());
        // Only the field's own bytes are replaced in a copy of the image, so comparing the whole
        // vectors also catches a stray write anywhere outside the field.
        std::vector<std::uint8_t> expected = image;
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + c.at);
        EXPECT_EQ(stamped, expected);
    }
}

TEST(SerialNumber, AShortImageIsFilledAsTheDeviceWouldBeUpToTheField)
{
    const std::vector<std::uint8_t> image = {1, 2, 3};
    // The image ends at offset 3 and the field starts at 6, so offsets 3 to 5 become 0xFF, the
    // value of erased memory, and the result grows to 6 + 2 = 8 bytes.
    EXPECT_EQ(StampSerialNumber(image, Field("u16be", "6"), 0xABCD),
              (std::vector<std::uint8_t>{1, 2, 3, 0xFF, 0xFF, 0xFF, 0xAB, 0xCD}));
    // A field inside the image changes no length.
    EXPECT_EQ(StampSerialNumber(image, Field("ascii:1", "1"), 7), (std::vector<std::uint8_t>{1, '7', 3}));
}

TEST(SerialNumber, RefusedBeforeAnythingIsSent)
{
    // Each refusal is compared word for word. The address is echoed in decimal once it has been
    // parsed (0x200 appears as 512), but as typed when it is not a number.
    const struct {
        std::string format, address, why;
    } fields[] = {
        {"u16le", "511", "serial number field u16le at 511 does not fit within the 512 bytes of the EEPROM"},
        {"u32be", "0x200", "serial number field u32be at 512 does not fit within the 512 bytes of the EEPROM"},
        {"ascii:13", "500", "serial number field ascii:13 at 500 does not fit within the 512 bytes of the EEPROM"},
        {"u24le", "0", "serial number format u24le is not one of u16le, u16be, u32le, u32be, ascii:D (D from 1 to 18)"},
        {"ascii:0", "0",
         "serial number format ascii:0 is not one of u16le, u16be, u32le, u32be, ascii:D (D from 1 to 18)"},
        {"ascii:", "0",
         "serial number format ascii: is not one of u16le, u16be, u32le, u32be, ascii:D (D from 1 to 18)"},
        {"u16le", "-1", "serial number address -1 is not a number (decimal, or hex after 0x)"},
        {"u16le", "0x", "serial number address 0x is not a number (decimal, or hex after 0x)"},
        {"u16le", "12k", "serial number address 12k is not a number (decimal, or hex after 0x)"},
    };
    for (const auto& f : fields) {
        std::string why;
        EXPECT_FALSE(ParseSerialField(f.format, f.address, why)) << f.format << " at " << f.address;
        EXPECT_EQ(why, f.why);
    }

    const struct {
        std::string format;
        std::int64_t number;
        // The limits are inclusive: ascii:3 holds up to 999, u16 up to 65535 and u32 up to
        // 4294967295. Eighteen digits still fit in a signed 64-bit number.
        bool fits;
    } numbers[] = {
        {"ascii:3", 999, true},
        {"ascii:3", 1000, false},
        {"u16be", 65535, true},
        {"u16le", 65536, false},
        {"u32le", 4294967295, true},
        {"u32be", 4294967296, false},
        {"ascii:18", 999999999999999999, true},
    };
    for (const auto& n : numbers) {
        std::string why;
        EXPECT_EQ(SerialNumberFits(Field(n.format, "0"), n.number, why), n.fits) << n.format << " " << n.number;
        if (!n.fits) {
            EXPECT_EQ(why, "serial number " + std::to_string(n.number) + " does not fit in " + n.format);
        }
    }

    std::string why;
    EXPECT_EQ(ParseSerialStart("1000", why), 1000);
    EXPECT_FALSE(ParseSerialStart("-5", why));
    EXPECT_FALSE(ParseSerialStart("99999999999999999999", why));
    // The reason comes from the last call: twenty digits overflow 64 bits and are refused, not
    // wrapped or clamped.
    EXPECT_EQ(why, "serial number start 99999999999999999999 is not a whole number of 0 or more");
}
