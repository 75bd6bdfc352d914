// SPDX-License-Identifier: MIT
// SHA-256 through OpenSSL's EVP digest.
#include "Sha256.h"

#include "HexText.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace quillmar {

std::string Sha256Hex(const std::vector<std::uint8_t>& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    // Only the first `size` bytes are filled, 32 for SHA-256; the buffer has room for EVP's
    // largest digest, so the rest must stay out of the hex.
    return HexOf(digest, size);
}

}  // namespace quillmar
