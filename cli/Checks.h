// SPDX-License-Identifier: MIT
#pragma once

#include "run/ImageFile.h"

#include <cstdint>
#include <string>
#include <system_error>

// What is checked before the port opens, worded for the user. Each returns
// an empty text when all is well.
namespace quillmar {

// An image that cannot be used: "flash image fw.bin: No such file or
// directory". `memory` is "flash" or "EEPROM"; `readBack` is how much of
// the memory the device reads back, when the image is to be verified.
std::string ImageRefusal(const char* memory, const std::string& file, const Image& image, std::uint64_t limit,
                         std::uint32_t readBack);

// A read's file that cannot be written.
std::string SaveRefusal(const char* memory, const std::string& file, std::error_code error);

}  // namespace quillmar
