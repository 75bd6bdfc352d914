// SPDX-License-Identifier: MIT
// The simulated bootloader: each byte received, the replies it brings and the memories it changes.
#include "Bootloader.h"

#include <algorithm>
#include <utility>

namespace quillmar::sim {

namespace {

// Runs a state machine over the host's bytes: Feed hands each byte to the handler for the current
// state, which may change a memory and returns a Step of replies for the caller to send. A write
// selects a memory, takes its data byte by byte and returns to Idle after the last one; a read is
// answered whole at the selector. The handlers share the state, the announced flash size and the
// data offset, which is zeroed before each block. Delays are only recorded in the replies, never
// waited for here.
Step Echo(std::string role, std::uint8_t byte)
{
    return {std::move(role), {Reply{0, {byte}}}, false};
}

Step Silent(std::string role)
{
    return {std::move(role), {}, false};
}

}  // namespace

Bootloader::Bootloader(int eraseMs, ContentFaults faults) : eraseMs_(eraseMs), faults_(faults)
{
    // The arrays start as zeros, but an erased cell reads 0xFF.
    flash_.fill(Erased);
    eeprom_.fill(Erased);
}

void Bootloader::Reset()
{
    state_ = State::Idle;
    flashSize_ = 0;
    dataOffset_ = 0;
}

Step Bootloader::Feed(std::uint8_t byte)
{
    switch (state_) {
    case State::Idle: return FeedIdle(byte);
    case State::WriteSelect: return FeedSelect(byte, true);
    case State::ReadSelect: return FeedSelect(byte, false);
    case State::FlashSizeHigh:
        // The size arrives high byte first: 0x18 then 0x00 gives 6144.
        flashSize_ = static_cast<std::uint32_t>(byte) << 8;
        state_ = State::FlashSizeLow;
        return Silent("flash size high");
    case State::FlashSizeLow:
        flashSize_ |= byte;
        dataOffset_ = 0;
        // With a size of 0 no data follows. Waiting in FlashData would take the next command as
        // data, and the offset, compared after its increment, would not match 0.
        state_ = flashSize_ == 0 ? State::Idle : State::FlashData;
        return Silent("flash size low");
    case State::FlashData: return FeedFlashData(byte);
    case State::EepromData: return FeedEepromData(byte);
    }
    return Silent("unexpected");
}

Step Bootloader::FeedIdle(std::uint8_t byte)
{
    switch (byte) {
    case 'b': return Echo("greeting b", byte);
    case 'i': return Echo("greeting i", byte);
    case 'v': return Echo("greeting v", byte);
    case 'w': state_ = State::WriteSelect; return Echo("write request", byte);
    case 'r': state_ = State::ReadSelect; return Echo("read request", byte);
    case 'q': {
        Step step = Echo("end", byte);
        step.ended = true;
        return step;
    }
    case 'e': {
        // The chip erases in one go; the host only learns of it from the
        // second reply, so the memory can change at once.
        flash_.fill(Erased);
        Step step = Silent("erase");
        if (faults_.mergeErase) {
            step.replies.push_back({eraseMs_, {byte, byte}});
        } else {
            step.replies.push_back({0, {byte}});
            step.replies.push_back({eraseMs_, {byte}});
        }
        return step;
    }
    default: return Silent("unexpected");
    }
}

Step Bootloader::FeedSelect(std::uint8_t byte, bool writing)
{
    const bool flash = byte == 'f';
    if (!flash && byte != 'e') {
        // The command is abandoned, as the firmware's would be.
        state_ = State::Idle;
        // The byte is used up and not tried as a command: 'w' followed by 'b' brings no greeting.
        return Silent("unexpected");
    }
    std::string role = flash ? "select flash" : "select eeprom";
    if (writing) {
        dataOffset_ = 0;
        // Only flash is preceded by a size; an EEPROM block is always EepromSize bytes.
        state_ = flash ? State::FlashSizeHigh : State::EepromData;
        return Echo(std::move(role), byte);
    }
    state_ = State::Idle;
    Step step = Silent(std::move(role));
    step.replies.push_back({0,
                            flash ? ReadBack(byte, flash_, faults_.corruptFlash, faults_.shortFlash)
                                  : ReadBack(byte, eeprom_, faults_.corruptEeprom, faults_.shortEeprom)});
    return step;
}

Step Bootloader::FeedFlashData(std::uint8_t byte)
{
    const std::uint32_t offset = dataOffset_++;
    std::string role = "flash data " + std::to_string(offset);
    // The announced size can reach 65535, beyond the array. Bytes past the end are dropped but
    // still counted and echoed, so the block ends where the host expects: with 6145 announced,
    // offset 6144 is discarded and ends it.
    if (offset < FlashSize) {
        flash_[offset] = byte;
    } else {
        role += " discarded";
    }
    if (dataOffset_ == flashSize_) state_ = State::Idle;
    return Echo(std::move(role), byte);
}

Step Bootloader::FeedEepromData(std::uint8_t byte)
{
    const std::uint32_t offset = dataOffset_++;
    // The offset stays in range because the state is left once 512 bytes are in, and selecting the
    // EEPROM starts again from 0.
    eeprom_[offset] = byte;
    std::string role = "eeprom data " + std::to_string(offset);
    if (dataOffset_ < EepromSize) return Silent(std::move(role));
    // The block is answered once, when the last byte is in.
    state_ = State::Idle;
    return Echo(std::move(role), byte);
}

template <std::size_t N>
std::vector<std::uint8_t> Bootloader::ReadBack(std::uint8_t selector, const std::array<std::uint8_t, N>& memory,
                                               std::optional<std::size_t> corrupt,
                                               std::optional<std::size_t> shortened) const
{
    // A shortened length above N is capped, so the copy cannot run past the memory.
    const std::size_t count = std::min(shortened.value_or(N), N);
    std::vector<std::uint8_t> stream;
    stream.reserve(1 + count);
    // The first byte is the selector's echo, not data.
    stream.push_back(selector);
    stream.insert(stream.end(), memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(count));
    // The fault index counts data bytes, hence the 1 for the echo: index 0 changes stream[1].
    // Flipping all bits guarantees a different value, 0x0F becoming 0xF0. An index past a
    // shortened stream has no effect.
    if (corrupt && *corrupt < count) stream[1 + *corrupt] ^= 0xFF;
    return stream;
}

}  // namespace quillmar::sim
