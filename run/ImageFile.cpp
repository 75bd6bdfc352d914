// SPDX-License-Identifier: MIT
#include "ImageFile.h"

#include <filesystem>
#include <fstream>

namespace quillmar {

Image LoadImage(const std::string& path, std::uint64_t maxSize)
{
    namespace fs = std::filesystem;
    Image image;
    if (path.empty()) return image;

    std::error_code error;
    if (!fs::is_regular_file(fs::status(path, error)) || error) return image;
    const std::uint64_t size = fs::file_size(path, error);
    if (error) return image;
    if (size > maxSize) {
        image.status = ImageStatus::TooLarge;
        return image;
    }

    std::ifstream file(path, std::ios::binary);
    if (!file) return image;
    // One byte past the limit tells a file that grew since it was measured.
    image.bytes.resize(static_cast<std::size_t>(maxSize) + 1);
    file.read(reinterpret_cast<char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    if (file.bad()) {
        image.bytes.clear();
        return image;
    }
    image.bytes.resize(static_cast<std::size_t>(file.gcount()));
    if (image.bytes.size() > maxSize) {
        image.bytes.clear();
        image.status = ImageStatus::TooLarge;
        return image;
    }
    image.status = ImageStatus::Ok;
    return image;
}

}  // namespace quillmar
