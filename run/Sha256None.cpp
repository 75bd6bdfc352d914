// SPDX-License-Identifier: MIT
// The page's stand-in for SHA-256: it reads no jobs and keeps no records, so no image is hashed there.
#include "Sha256.h"

namespace quillmar {

// No digest: an image asked for one (only a job asks) never matches, so
// nothing is sent from bytes that could not be checked.
std::string Sha256Hex(const std::vector<std::uint8_t>&)
{
    return {};
}

}  // namespace quillmar
