// SPDX-License-Identifier: MIT
// An image's SHA-256 as lower-case hex, from the system's own library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmar {

// Lower-case hex of the bytes' SHA-256, from the system's own library.
std::string Sha256Hex(const std::vector<std::uint8_t>& bytes);

}  // namespace quillmar
