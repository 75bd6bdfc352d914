// SPDX-License-Identifier: MIT
// The checks made before the port opens, worded for the user: images and read-back files.
#pragma once

#include "ImageFile.h"
#include "Memories.h"

#include <cstdint>
#include <string>
#include <system_error>

// What is checked before the port opens, worded for the user. Each returns
// an empty text when all is well.
namespace quillmar {

// An image that cannot be used: "flash image fw.bin: No such file or
// directory". An image to be verified must fit what the device reads back.
std::string ImageRefusal(const MemoryFacts& memory, const std::string& file, const Image& image, bool verifying);

// A read's file that cannot be written.
std::string SaveRefusal(const MemoryFacts& memory, const std::string& file, std::error_code error);

// "0x001F", as addresses and bytes are shown.
std::string Hex(unsigned value, int digits);

}  // namespace quillmar
