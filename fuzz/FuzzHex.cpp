// SPDX-License-Identifier: MIT
// Fuzzes the Intel HEX reader: whatever the text, it ends with an image or
// a fault, never both, never past the memory; and an image it read, once
// written out again, reads back as the same bytes.
#include "Check.h"
#include "run/IntelHex.h"

#include <cstdint>
#include <string>

using namespace quillmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> text(data, size);
    (void)LooksLikeIntelHex(text);
    for (std::uint32_t memory : {512u, 65535u}) {
        const HexImage image = ReadIntelHex(text, memory);
        if (image.error.fault != HexFault::None) {
            FUZZ_CHECK(image.bytes.empty(), "bytes with a fault");
            continue;
        }
        FUZZ_CHECK(image.bytes.size() <= memory, "an image past the memory");
        const std::string written = WriteIntelHex(image.bytes);
        const std::span<const std::uint8_t> again(reinterpret_cast<const std::uint8_t*>(written.data()),
                                                  written.size());
        FUZZ_CHECK(LooksLikeIntelHex(again), "written HEX not taken for HEX");
        const HexImage reread = ReadIntelHex(again, memory);
        FUZZ_CHECK(reread.error.fault == HexFault::None && reread.bytes == image.bytes,
                   "written HEX reads back otherwise");
    }
    return 0;
}
