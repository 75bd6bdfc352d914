// SPDX-License-Identifier: MIT
// A regular file read whole, never waiting on anything else, and the loop both platforms share.
#pragma once

#include "ImageFile.h"

#include <algorithm>
#include <cstddef>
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

// The bytes of a file measured at `size`, read through `read(buffer,
// count)`, which returns how many bytes it gave, 0 at the end and -1 on
// failure: what both platforms' readers share once the file is open.
template <typename Read>
Image ReadMeasured(std::uint64_t size, std::uint64_t maxSize, Read read)
{
    Image image;
    if (size > maxSize) {
        image.status = ImageStatus::TooLarge;
        image.fileSize = size;
        return image;
    }
    // Room for what was measured and one byte more, which tells a file that
    // grew since; it grows as the file does, up to one byte past the limit.
    const std::size_t limit = static_cast<std::size_t>(maxSize) + 1;
    image.bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == image.bytes.size()) {
            if (got == limit) break;
            image.bytes.resize(std::min(limit, got * 2));
        }
        const long long n = read(image.bytes.data() + got, image.bytes.size() - got);
        if (n == 0) break;
        if (n < 0) {
            image.bytes.clear();
            return image;
        }
        got += static_cast<std::size_t>(n);
    }
    image.bytes.resize(got);
    if (got > maxSize) {
        image.bytes.clear();
        image.status = ImageStatus::TooLarge;
        image.fileSize = got;
        return image;
    }
    image.status = ImageStatus::Ok;
    return image;
}

}  // namespace quillmar
