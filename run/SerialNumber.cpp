// SPDX-License-Identifier: MIT
// Serial numbers: the field and start options read, the fit checked, the number stamped in.
#include "SerialNumber.h"

#include "Device.h"

#include <charconv>

namespace quillmar {

namespace {

// Beyond this many digits a decimal would not fit in the numbers the records keep.
constexpr unsigned MaxAsciiDigits = 18;

// True only if the whole text is one number that T can hold: "12x", " 12" and "+12" are refused,
// and so is an overflow. A minus sign passes only for a signed T. The value counts only on true,
// as "12x" leaves 12 in it.
template <typename T>
bool ParseWhole(const std::string& text, int base, T& value)
{
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    return ec == std::errc() && ptr == end;
}

std::string FormatName(const SerialField& field)
{
    switch (field.format) {
    case SerialFormat::U16Le: return "u16le";
    case SerialFormat::U16Be: return "u16be";
    case SerialFormat::U32Le: return "u32le";
    case SerialFormat::U32Be: return "u32be";
    case SerialFormat::Ascii: return "ascii:" + std::to_string(field.digits);
    }
    return {};
}

// For ascii this is ten to the number of digits, less one: 6 digits give 1000000 - 1 = 999999.
// MaxAsciiDigits keeps the product within 64 bits.
std::uint64_t Largest(const SerialField& field)
{
    switch (field.format) {
    case SerialFormat::U16Le:
    case SerialFormat::U16Be: return 0xFFFF;
    case SerialFormat::U32Le:
    case SerialFormat::U32Be: return 0xFFFFFFFF;
    case SerialFormat::Ascii: break;
    }
    std::uint64_t limit = 1;
    for (unsigned i = 0; i < field.digits; ++i) limit *= 10;
    return limit - 1;
}

}  // namespace

// In bytes; an ascii field takes one byte for each digit.
std::uint32_t SerialField::Width() const
{
    switch (format) {
    case SerialFormat::U16Le:
    case SerialFormat::U16Be: return 2;
    case SerialFormat::U32Le:
    case SerialFormat::U32Be: return 4;
    case SerialFormat::Ascii: return digits;
    }
    return 0;
}

std::optional<SerialField> ParseSerialField(const std::string& format, const std::string& address, std::string& why)
{
    SerialField field;
    if (format == "u16le")
        field.format = SerialFormat::U16Le;
    else if (format == "u16be")
        field.format = SerialFormat::U16Be;
    else if (format == "u32le")
        field.format = SerialFormat::U32Le;
    else if (format == "u32be")
        field.format = SerialFormat::U32Be;
    else if (format.starts_with("ascii:") && ParseWhole(format.substr(6), 10, field.digits) && field.digits >= 1
             && field.digits <= MaxAsciiDigits)
        field.format = SerialFormat::Ascii;
    else {
        why = "serial number format " + format + " is not one of u16le, u16be, u32le, u32be, ascii:D (D from 1 to "
            + std::to_string(MaxAsciiDigits) + ")";
        return std::nullopt;
    }

    // from_chars does not take a 0x prefix itself, so it is cut off first: "0x1F0" is read as 496.
    // "0x" alone leaves an empty text, which ParseWhole refuses, and "010" is decimal 10.
    const bool hex = address.starts_with("0x") || address.starts_with("0X");
    if (!ParseWhole(hex ? address.substr(2) : address, hex ? 16 : 10, field.address)) {
        why = "serial number address " + address + " is not a number (decimal, or hex after 0x)";
        return std::nullopt;
    }
    // The address is tested first so that the subtraction cannot go below zero. Adding the width
    // to the address instead could wrap: in 32 bits 0xFFFFFFFF + 4 is 3, which would seem to fit.
    if (field.address >= device::EepromSize || field.Width() > device::EepromSize - field.address) {
        why = "serial number field " + FormatName(field) + " at " + std::to_string(field.address)
            + " does not fit within the " + std::to_string(device::EepromSize) + " bytes of the EEPROM";
        return std::nullopt;
    }
    return field;
}

std::optional<std::int64_t> ParseSerialStart(const std::string& text, std::string& why)
{
    std::int64_t start = 0;
    // The type is signed, so "-1" parses and has to be refused by its value.
    if (!ParseWhole(text, 10, start) || start < 0) {
        why = "serial number start " + text + " is not a whole number of 0 or more";
        return std::nullopt;
    }
    return start;
}

bool SerialNumberFits(const SerialField& field, std::int64_t number, std::string& why)
{
    // A negative number is refused with the same words as one too large. An ascii field of 6
    // digits takes 999999 but not 1000000.
    if (number >= 0 && static_cast<std::uint64_t>(number) <= Largest(field)) return true;
    why = "serial number " + std::to_string(number) + " does not fit in " + FormatName(field);
    return false;
}

std::vector<std::uint8_t> StampSerialNumber(const std::vector<std::uint8_t>& image, const SerialField& field,
                                            std::int64_t number)
{
    std::vector<std::uint8_t> stamped = image;
    const std::size_t end = std::size_t{field.address} + field.Width();
    // Only ever grows the image. With the field at 10 and 4 bytes wide, a 5-byte image becomes 14
    // bytes: 5 to 9 keep the fill, 10 to 13 take the number.
    if (stamped.size() < end) stamped.resize(end, device::EepromFill);
    auto value = static_cast<std::uint64_t>(number);
    // Taken after the resize, which may move the bytes and would leave an earlier pointer
    // dangling.
    std::uint8_t* at = stamped.data() + field.address;
    const std::uint32_t width = field.Width();
    switch (field.format) {
    case SerialFormat::U16Le:
    case SerialFormat::U32Le:
        // Lowest byte first: 0x1234 is stored as 34 12.
        for (std::uint32_t i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
        break;
    case SerialFormat::U16Be:
    case SerialFormat::U32Be:
        // The same bytes placed from the field's far end, so 0x1234 is stored as 12 34.
        for (std::uint32_t i = 0; i < width; ++i) at[width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
        break;
    case SerialFormat::Ascii:
        // Digits are taken from the right and the rest filled with zeros: 42 in 6 digits becomes
        // "000042". A number too large would lose its leading digits without notice, so
        // SerialNumberFits must come first, as in the run.
        for (std::uint32_t i = 0; i < width; ++i, value /= 10)
            at[width - 1 - i] = static_cast<std::uint8_t>('0' + value % 10);
        break;
    }
    return stamped;
}

}  // namespace quillmar
