// SPDX-License-Identifier: MIT
// Windows' record ids from BCryptGenRandom, and the computer's DNS host name.
#include "Records.h"

#include "run/HexText.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

namespace quillmar {

std::string NewRecordId()
{
    unsigned char bytes[16];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw std::runtime_error("no random bytes for a record id");
    return HexOf(bytes, sizeof bytes);
}

std::string HostName()
{
    char name[256];
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size) || size == 0) return "station";
    return std::string(name, size);
}

}  // namespace quillmar
