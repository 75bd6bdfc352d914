// SPDX-License-Identifier: MIT
// The device's side of the line: its command bytes, its memory sizes, the sequences a run sends.
#pragma once

#include "serial/Link.h"

#include <cstdint>

// The bootloader at the far end of the line: its command bytes, its sizes,
// and the sequences a run speaks. Replies are awaited where the device
// gives one; their content is never examined except in the read-backs.
namespace quillmar::device {

inline constexpr std::uint8_t GreetFirst = 'b';
inline constexpr std::uint8_t GreetSecond = 'i';
inline constexpr std::uint8_t GreetThird = 'v';
inline constexpr std::uint8_t Erase = 'e';  // alone: opens a flash write
inline constexpr std::uint8_t Write = 'w';
inline constexpr std::uint8_t Read = 'r';
inline constexpr std::uint8_t SelectFlash = 'f';
inline constexpr std::uint8_t SelectEeprom = 'e';
inline constexpr std::uint8_t End = 'q';

// Data bytes the device delivers for every flash read.
inline constexpr std::uint32_t FlashReadBackSize = 6144;
// Bytes in every EEPROM write, and the largest EEPROM image.
inline constexpr std::uint32_t EepromSize = 512;
// The flash write announces its size in two bytes.
inline constexpr std::uint32_t MaxFlashImageSize = 0xFFFF;

inline constexpr std::uint8_t EepromFill = 0xFF;

// → b ⇠ → i ⇠ → v ⇠
LinkStatus Greet(Link& link);

// → e ⇠ ⇠ → w ⇠ → f ⇠, then the size high byte first, no replies.
LinkStatus BeginFlashWrite(Link& link, std::uint16_t size);
// → data ⇠
LinkStatus WriteFlashByte(Link& link, std::uint8_t data);
// → r ⇠ → f ⇠; the reply opens the read-back stream, whose first byte is
// not data. Returns that first chunk, left in RxBuffer.
ReadResult BeginFlashRead(Link& link);

// → w ⇠ → e ⇠
LinkStatus BeginEepromWrite(Link& link);
// → data, no reply: the block is answered once, at its end.
LinkStatus WriteEepromByte(Link& link, std::uint8_t data);
// ⇠ for the whole block.
LinkStatus EndEepromWrite(Link& link);
// → r ⇠ → e ⇠, as for the flash read.
ReadResult BeginEepromRead(Link& link);

// → q ⇠
LinkStatus EndRun(Link& link);

}  // namespace quillmar::device
