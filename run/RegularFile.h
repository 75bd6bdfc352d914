// SPDX-License-Identifier: MIT
#pragma once

#include "ImageFile.h"

#include <cstdint>
#include <string>

namespace quillmar {

// The bytes of the regular file at `path`, read whole through the one
// descriptor that was checked: anything else (a FIFO, a device, a
// directory) is Unreadable and is never waited on. A file over maxSize, or
// one that grows past it while read, is TooLarge, with its size. Unreadable
// carries the system's error, EISDIR for a directory, none for the rest.
// One per platform.
Image ReadRegularFile(const std::string& path, std::uint64_t maxSize);

}  // namespace quillmar
