// SPDX-License-Identifier: MIT
// POSIX keeps no table of devices: a character device is tried, and
// isatty and tcgetattr on the open descriptor tell a terminal.
#include "TerminalDevice.h"

#include <sys/stat.h>

namespace quillmar {

TerminalKind KindOfTerminal(dev_t, const DeviceTables&)
{
    return TerminalKind::Device;
}

// The ports the console also writes to are not known; its own node is.
bool IsKernelConsole(dev_t device, const DeviceTables&)
{
    struct stat console {};
    return stat("/dev/console", &console) == 0 && S_ISCHR(console.st_mode) && console.st_rdev == device;
}

}  // namespace quillmar
