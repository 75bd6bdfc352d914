// SPDX-License-Identifier: MIT
#include "ImageFile.h"

#include "RegularFile.h"

namespace quillmar {

Image LoadImage(const std::string& path, std::uint64_t maxSize)
{
    if (path.empty()) return {};
    // Raw: the file's bytes are the image.
    return ReadRegularFile(path, maxSize);
}

}  // namespace quillmar
