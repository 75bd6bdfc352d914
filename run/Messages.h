// SPDX-License-Identifier: MIT
// The run's status texts and error messages, spelled exactly as users know them.
#pragma once

// The run's own words, exactly as users and their scripts know them. The
// spellings "to large", "veryfing" and "EEPORM" are the system's own and are
// kept on purpose: users and their tools know the texts as they stand.
namespace quillmar::text {

inline constexpr const char* SpecifyFiles = "Specify flash and/or EEPROM file";
inline constexpr const char* ComPortError = "Com port error!";
inline constexpr const char* FlashFileError = "Flash file error!";
inline constexpr const char* EepromFileError = "EEPROM file error!";
inline constexpr const char* FlashTooLarge = "Flash file is too large";
inline constexpr const char* EepromTooLarge = "EEPROM file is to large";
inline constexpr const char* DeviceNotResponding = "Device not responding!";

inline constexpr const char* FlashWriting = "Flash writing... ";
inline constexpr const char* FlashVerifying = "Flash veryfing... ";
inline constexpr const char* EepromWriting = "EEPROM writing... ";
inline constexpr const char* EepromVerifying = "EEPORM veryfing... ";
// Reading a memory into a file, which only the command line does.
inline constexpr const char* FlashReading = "Flash reading... ";
inline constexpr const char* EepromReading = "EEPROM reading... ";
inline constexpr const char* Failed = "Failed.";

}  // namespace quillmar::text
