// SPDX-License-Identifier: MIT
// The two memories, flash and EEPROM, as one table of sizes, commands and texts.
#pragma once

#include "Device.h"
#include "Feedback.h"
#include "Messages.h"
#include "Steps.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmar {

// All that sets the two memories apart, in one place: the driver, the
// checks before a run, the results and the benchmark read it.
struct MemoryFacts {
    Memory memory;
    const char* name;  // in messages: "flash image fw.bin: ..."
    const char* key;   // in JSON results
    std::uint32_t maxImage;
    // Data bytes the device delivers for every read of this memory.
    std::uint32_t readBack;
    // What a write sends and counts, and what a verify counts: the image's
    // own size where none is given.
    std::optional<std::uint32_t> writeBlock;
    std::optional<std::uint32_t> verifyCounts;
    std::uint8_t select;  // after w or r
    const char* fileError;
    const char* tooLarge;
    // After "; " when an image does not fit, before maxImage.
    const char* capacity;
    Phase writing, verifying, reading;
    const char* writingWords;
    const char* verifyingWords;
    const char* readingWords;
    // The steps that speak to this memory.
    StepResult (*write)(StepContext&, const std::vector<std::uint8_t>&);
    StepResult (*verify)(StepContext&, const std::vector<std::uint8_t>&);
    StepResult (*read)(StepContext&, std::vector<std::uint8_t>&);

    std::uint32_t WriteTotal(std::uint32_t imageSize) const { return writeBlock.value_or(imageSize); }
    std::uint32_t VerifyTotal(std::uint32_t imageSize) const { return verifyCounts.value_or(imageSize); }
};

// In the order a run takes them.
inline constexpr MemoryFacts Memories[] = {
    {.memory = Memory::Flash,
     .name = "flash",
     .key = "flash",
     .maxImage = device::MaxFlashImageSize,
     .readBack = device::FlashReadBackSize,
     .writeBlock = std::nullopt,
     .verifyCounts = device::FlashReadBackSize,  // the drain of the rest counts too
     .select = device::SelectFlash,
     .fileError = text::FlashFileError,
     .tooLarge = text::FlashTooLarge,
     .capacity = "a flash write takes at most ",
     .writing = Phase::FlashWriting,
     .verifying = Phase::FlashVerifying,
     .reading = Phase::FlashReading,
     .writingWords = text::FlashWriting,
     .verifyingWords = text::FlashVerifying,
     .readingWords = text::FlashReading,
     .write = WriteFlash,
     .verify = VerifyFlash,
     .read = ReadFlash},
    {.memory = Memory::Eeprom,
     .name = "EEPROM",
     .key = "eeprom",
     .maxImage = device::EepromSize,
     .readBack = device::EepromSize,
     .writeBlock = device::EepromSize,  // the image, then the fill
     .verifyCounts = std::nullopt,
     .select = device::SelectEeprom,
     .fileError = text::EepromFileError,
     .tooLarge = text::EepromTooLarge,
     .capacity = "the EEPROM holds ",
     .writing = Phase::EepromWriting,
     .verifying = Phase::EepromVerifying,
     .reading = Phase::EepromReading,
     .writingWords = text::EepromWriting,
     .verifyingWords = text::EepromVerifying,
     .readingWords = text::EepromReading,
     .write = WriteEeprom,
     .verify = VerifyEeprom,
     .read = ReadEeprom},
};

constexpr const MemoryFacts& FactsOf(Memory memory)
{
    return Memories[static_cast<std::size_t>(memory)];
}

static_assert(FactsOf(Memory::Flash).memory == Memory::Flash && FactsOf(Memory::Eeprom).memory == Memory::Eeprom);

// One value for each memory, indexed by it, in the order of Memories: so
// that what a run, a plan or a result keeps per memory is one table too.
template <typename T>
struct PerMemory {
    std::array<T, std::size(Memories)> values{};

    T& operator[](Memory memory) { return values[static_cast<std::size_t>(memory)]; }
    const T& operator[](Memory memory) const { return values[static_cast<std::size_t>(memory)]; }
    auto begin() { return values.begin(); }
    auto end() { return values.end(); }
    auto begin() const { return values.begin(); }
    auto end() const { return values.end(); }
};

// The memory whose phase this is.
constexpr const MemoryFacts& FactsOf(Phase phase)
{
    for (const MemoryFacts& m : Memories)
        if (phase == m.writing || phase == m.verifying || phase == m.reading) return m;
    return Memories[0];
}

}  // namespace quillmar
