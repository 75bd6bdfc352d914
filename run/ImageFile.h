// SPDX-License-Identifier: MIT
// An image file loaded whole: its bytes, how it was read, and why it cannot be used.
#pragma once

#include "IntelHex.h"

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace quillmar {

enum class ImageStatus {
    Ok,
    Unreadable,  // missing, not a regular file, or failed to read
    TooLarge,
    BadHex,  // Intel HEX text that breaks a rule of the format
};

struct Image {
    ImageStatus status = ImageStatus::Unreadable;
    std::vector<std::uint8_t> bytes;
    ImageFormat format = ImageFormat::Raw;  // how the file was read
    // Unreadable: why, as the system put it; empty for a path that leads to
    // something other than a regular file (a FIFO, a device).
    std::error_code error;
    // TooLarge: the size of the file, when its bytes were the image.
    std::uint64_t fileSize = 0;
    // BadHex, and TooLarge when a record placed a byte past the memory.
    HexError hex;
};

// Reads an image whole, so that what a step announces and what it sends
// cannot drift apart when the file changes under the run. Intel HEX text
// (found by its content with Auto, in any file not named .bin) becomes the
// bytes it describes; raw files are those bytes. Images over maxSize bytes are refused, raw files
// without being read.
Image LoadImage(const std::string& path, std::uint64_t maxSize, ImageFormat format = ImageFormat::Auto);

// The same checks for an image a caller holds in memory (a library's
// bytes): with Auto, Intel HEX text by its content alone, as no name says
// otherwise.
Image ImageOfBytes(std::vector<std::uint8_t> bytes, std::uint64_t maxSize, ImageFormat format = ImageFormat::Auto);

}  // namespace quillmar
