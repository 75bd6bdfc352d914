// SPDX-License-Identifier: MIT
// Saving a read-back, raw or Intel HEX, to a temporary file beside the name, renamed over it.
#include "ImageSave.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace quillmar {

namespace {

namespace fs = std::filesystem;

std::string TemporaryFor(const std::string& path)
{
    return path + ".part";
}

std::error_code LastError()
{
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

std::error_code WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes)
{
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return LastError();
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::error_code error = written ? std::error_code{} : LastError();
    if (std::fclose(file) != 0 && !error) error = LastError();
    return error;
}

}  // namespace

std::error_code CheckSavable(const std::string& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) return std::make_error_code(std::errc::is_a_directory);
    // A device or a pipe would be replaced by the rename, not written to.
    if (fs::exists(status) && !fs::is_regular_file(status)) return std::make_error_code(std::errc::invalid_argument);

    const std::string probe = TemporaryFor(path);
    errno = 0;
    std::FILE* file = std::fopen(probe.c_str(), "wb");
    if (file == nullptr) return LastError();
    std::fclose(file);
    fs::remove(probe, error);
    return {};
}

std::error_code SaveImage(const std::string& path, std::span<const std::uint8_t> bytes, ImageFormat format)
{
    const std::string temporary = TemporaryFor(path);
    std::error_code error;
    if (format == ImageFormat::IntelHex) {
        const std::string text = WriteIntelHex(bytes);
        error = WriteWhole(temporary, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    } else {
        error = WriteWhole(temporary, bytes);
    }
    if (!error) {
        fs::rename(temporary, path, error);
        // Windows will not rename over a file that exists.
        if (error && fs::is_regular_file(path)) {
            std::error_code ignored;
            fs::remove(path, ignored);
            error.clear();
            fs::rename(temporary, path, error);
        }
    }
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return error;
}

}  // namespace quillmar
