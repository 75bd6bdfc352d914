// SPDX-License-Identifier: MIT
// POSIX has no driver settings beyond termios: nothing is asked, and the
// close waits as long as the system lets it.
#include "DriverFlags.h"

namespace quillmar {

bool RequestLowLatency(int)
{
    return false;
}

void ClearLowLatency(int) {}

void SkipCloseWait(int) {}

}  // namespace quillmar
