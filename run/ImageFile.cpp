// SPDX-License-Identifier: MIT
// Loading an image: raw bytes or Intel HEX, told by its name and content, held to its size.
#include "ImageFile.h"

#include "RegularFile.h"

#include <algorithm>
#include <string_view>

namespace quillmar {

namespace {

// HEX text takes about three characters a byte, fourteen with a record per
// byte; this is far beyond any such file of a 64 KiB image.
constexpr std::uint64_t MaxHexText = 8 << 20;

// A .bin file holds the memory's bytes whatever they look like: raw bytes
// can happen to start with a line of HEX text.
bool NamedRaw(const std::string& path)
{
    constexpr std::string_view Bin = ".bin";
    if (path.size() < Bin.size()) return false;
    for (std::size_t k = 0; k < Bin.size(); ++k) {
        const char c = path[path.size() - Bin.size() + k];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != Bin[k]) return false;
    }
    return true;
}

Image TooLarge(std::uint64_t size)
{
    Image image;
    image.status = ImageStatus::TooLarge;
    image.fileSize = size;
    return image;
}

// The image bytes that read as text: the HEX they describe, or themselves.
Image FromText(Image file, std::uint64_t maxSize, ImageFormat format)
{
    if (format == ImageFormat::Auto && !LooksLikeIntelHex(file.bytes)) {
        if (file.bytes.size() <= maxSize) return file;
        return TooLarge(file.bytes.size());
    }

    Image image;
    image.format = ImageFormat::IntelHex;
    HexImage hex = ReadIntelHex(file.bytes, static_cast<std::uint32_t>(std::min<std::uint64_t>(maxSize, UINT32_MAX)));
    image.hex = hex.error;
    switch (hex.error.fault) {
    case HexFault::None:
        image.status = ImageStatus::Ok;
        image.bytes = std::move(hex.bytes);
        break;
    case HexFault::BeyondMemory: image.status = ImageStatus::TooLarge; break;
    default: image.status = ImageStatus::BadHex; break;
    }
    return image;
}

}  // namespace

Image LoadImage(const std::string& path, std::uint64_t maxSize, ImageFormat format)
{
    if (path.empty()) return {};
    // Raw: the file's bytes are the image.
    if (format == ImageFormat::Raw || (format == ImageFormat::Auto && NamedRaw(path)))
        return ReadRegularFile(path, maxSize);

    Image file = ReadRegularFile(path, std::max(maxSize, MaxHexText));
    if (file.status != ImageStatus::Ok) return file;
    return FromText(std::move(file), maxSize, format);
}

Image ImageOfBytes(std::vector<std::uint8_t> bytes, std::uint64_t maxSize, ImageFormat format)
{
    Image given;
    given.status = ImageStatus::Ok;
    given.bytes = std::move(bytes);
    const std::uint64_t limit = format == ImageFormat::Raw ? maxSize : std::max(maxSize, MaxHexText);
    if (given.bytes.size() > limit) return TooLarge(given.bytes.size());
    if (format == ImageFormat::Raw) return given;
    return FromText(std::move(given), maxSize, format);
}

}  // namespace quillmar
