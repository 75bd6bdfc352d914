// SPDX-License-Identifier: MIT
// The simulated device's end of the protocol, with no I/O: a byte in, its replies out, faults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The device end of the protocol, with no I/O: one received byte in, what
// the device sends back out. The sizes are written here again rather than
// taken from run/Device.h, so that a wrong constant on the host side shows
// up against the simulator instead of being shared by both.
namespace quillmar::sim {

inline constexpr std::size_t FlashSize = 6144;
inline constexpr std::size_t EepromSize = 512;
inline constexpr std::uint8_t Erased = 0xFF;

using FlashMemory = std::array<std::uint8_t, FlashSize>;
using EepromMemory = std::array<std::uint8_t, EepromSize>;

// Faults that change what the device sends, not when.
struct ContentFaults {
    std::optional<std::size_t> corruptFlash{};   // data index flipped in the flash read-back
    std::optional<std::size_t> corruptEeprom{};  // same for the EEPROM read-back
    std::optional<std::size_t> shortFlash{};     // data bytes actually sent in the flash read-back
    std::optional<std::size_t> shortEeprom{};
    bool mergeErase = false;  // both erase replies in one piece, at the end
};

// Bytes to send once `delayMs` has passed since the trigger was processed.
struct Reply {
    int delayMs = 0;
    std::vector<std::uint8_t> bytes;
};

struct Step {
    std::string role;            // what the byte meant, for the log
    std::vector<Reply> replies;  // in sending order
    bool ended = false;          // a 'q' was taken: the memories are worth saving
};

class Bootloader {
public:
    explicit Bootloader(int eraseMs = 50, ContentFaults faults = {});

    Step Feed(std::uint8_t byte);
    // The device was reset: whatever sequence was under way is dropped.
    // Memory is kept, as the chip's would be.
    void Reset();
    bool IsIdle() const { return state_ == State::Idle; }

    FlashMemory& Flash() { return flash_; }
    EepromMemory& Eeprom() { return eeprom_; }
    const FlashMemory& Flash() const { return flash_; }
    const EepromMemory& Eeprom() const { return eeprom_; }

private:
    enum class State {
        Idle,
        WriteSelect,  // after 'w'
        ReadSelect,   // after 'r'
        FlashSizeHigh,
        FlashSizeLow,
        FlashData,
        EepromData,
    };

    Step FeedIdle(std::uint8_t byte);
    Step FeedSelect(std::uint8_t byte, bool writing);
    Step FeedFlashData(std::uint8_t byte);
    Step FeedEepromData(std::uint8_t byte);

    template <std::size_t N>
    std::vector<std::uint8_t> ReadBack(std::uint8_t selector, const std::array<std::uint8_t, N>& memory,
                                       std::optional<std::size_t> corrupt, std::optional<std::size_t> shortened) const;

    int eraseMs_;
    ContentFaults faults_;
    State state_ = State::Idle;
    std::uint32_t flashSize_ = 0;   // announced by the host
    std::uint32_t dataOffset_ = 0;  // next data byte of the block under way
    FlashMemory flash_{};
    EepromMemory eeprom_{};
};

}  // namespace quillmar::sim
