// SPDX-License-Identifier: MIT
// The simulator's memories on disk: raw files loaded and saved.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Memory images on disk: raw bytes, offset 0 first.
namespace quillmar::sim {

// A shorter file fills the start and leaves the rest as it was; a longer
// one is cut off. False, with `error` set, when the file cannot be read.
bool LoadMemory(const std::string& path, std::span<std::uint8_t> memory, std::string& error);
bool SaveMemory(const std::string& path, std::span<const std::uint8_t> memory, std::string& error);

}  // namespace quillmar::sim
