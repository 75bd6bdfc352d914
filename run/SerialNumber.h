// SPDX-License-Identifier: MIT
// A board's serial number in its own EEPROM image: the field, its format, the start, the stamp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A board's serial number, written into its own copy of the EEPROM image.
namespace quillmar {

enum class SerialFormat {
    U16Le,
    U16Be,
    U32Le,
    U32Be,
    Ascii
};

struct SerialField {
    SerialFormat format = SerialFormat::U16Le;
    unsigned digits = 0;        // ascii only
    std::uint32_t address = 0;  // in the EEPROM
    std::uint32_t Width() const;
};

// --serial-format and --serial-at as given; nullopt, with `why`, for a format not known, an
// address that is not a number, or a field that does not end within the EEPROM.
std::optional<SerialField> ParseSerialField(const std::string& format, const std::string& address, std::string& why);
// --serial-start: a number of 0 or more, decimal.
std::optional<std::int64_t> ParseSerialStart(const std::string& text, std::string& why);

// Whether the number can be written into the field; false, with `why`, when it is too large.
bool SerialNumberFits(const SerialField& field, std::int64_t number, std::string& why);
// The largest number the field holds.
std::int64_t LargestSerialNumber(const SerialField& field);
// As --serial-format names it: "u16le", "ascii:6".
std::string SerialFormatName(const SerialField& field);

// What a board that has answered its greeting is given for its field: its number, or why it
// gets none (the words as the front end says them).
struct SerialAnswer {
    std::optional<std::int64_t> number{};
    std::string refusal{};
};
// Asked once per board, between its greeting and its erase, with how long the board can wait:
// where the numbers come from is the front end's (a station's records).
using SerialSource = std::function<SerialAnswer(std::chrono::milliseconds within)>;

// The image with the number written at the field: an image shorter than the field's end is
// extended with the device's fill, and every other byte is left as it was. The number must fit.
std::vector<std::uint8_t> StampSerialNumber(const std::vector<std::uint8_t>& image, const SerialField& field,
                                            std::int64_t number);

}  // namespace quillmar
