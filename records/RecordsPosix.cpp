// SPDX-License-Identifier: MIT
// POSIX's record ids from /dev/urandom, and the host's name for the station.
// POSIX has no call for random bytes; every system of it has the device.
#include "Records.h"

#include "run/HexText.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace quillmar {

std::string NewRecordId()
{
    unsigned char bytes[16];
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        throw std::runtime_error("no random bytes for a record id");
    return HexOf(bytes, sizeof bytes);
}

// POSIX's limit on a host name is 255 bytes.
std::string HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
    return name;
}

}  // namespace quillmar
