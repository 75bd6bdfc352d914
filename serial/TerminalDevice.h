// SPDX-License-Identifier: MIT
// What a character device is before it is opened: a pty, another terminal, none, the console.
#pragma once

#include <string>

#include <sys/types.h>

namespace quillmar {

// Where Linux describes its devices; tests point these at copies.
struct DeviceTables {
    std::string sys = "/sys";    // dev/char/<major>:<minor>/subsystem, class/tty/...
    std::string proc = "/proc";  // tty/drivers
};

enum class TerminalKind {
    None,            // not a terminal: must not even be opened
    PseudoTerminal,  // the slave end of a pty, served by a program at its other end
    Device,          // any other terminal: a UART, a USB adapter, an ACM device
};

// What the character device `device` (a st_rdev) is, judged before it is
// opened. A system without tables to judge by calls every character
// device a Device, and the open descriptor decides.
TerminalKind KindOfTerminal(dev_t device, const DeviceTables& tables = {});

// Whether the kernel writes its console to the character device `device`.
bool IsKernelConsole(dev_t device, const DeviceTables& tables = {});

}  // namespace quillmar
