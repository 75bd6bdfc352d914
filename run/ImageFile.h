// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmar {

enum class ImageStatus {
    Ok,
    Unreadable,  // missing, not a regular file, or failed to read
    TooLarge,
};

struct Image {
    ImageStatus status = ImageStatus::Unreadable;
    std::vector<std::uint8_t> bytes;
};

// Reads a raw image whole, so that what a step announces and what it sends
// cannot drift apart when the file changes under the run. Files over
// maxSize are refused without being read.
Image LoadImage(const std::string& path, std::uint64_t maxSize);

}  // namespace quillmar
