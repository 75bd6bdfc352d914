// SPDX-License-Identifier: MIT
// Saving a memory's read-back without leaving a half-written file, and checking beforehand.
#pragma once

#include "IntelHex.h"

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

namespace quillmar {

// Whether SaveImage could write `path`, found out without touching it: a
// regular file or nothing there yet, in a directory that takes new files.
std::error_code CheckSavable(const std::string& path);

// Writes a memory's contents as raw bytes or as Intel HEX. They go to a
// temporary file beside `path` first, renamed over it once complete, so
// that no half-written file is ever left under the name.
std::error_code SaveImage(const std::string& path, std::span<const std::uint8_t> bytes, ImageFormat format);

}  // namespace quillmar
