// SPDX-License-Identifier: MIT
// Linux's record ids from getrandom, and the host's name for the station.
#include "Records.h"

#include "run/HexText.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdexcept>

namespace quillmar {

std::string NewRecordId()
{
    unsigned char bytes[16];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        const ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
        if (got > 0)
            have += static_cast<std::size_t>(got);
        else if (got < 0 && errno != EINTR)
            throw std::runtime_error("no random bytes for a record id");
    }
    return HexOf(bytes, sizeof bytes);
}

std::string HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
    return name;
}

}  // namespace quillmar
