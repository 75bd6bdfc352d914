// SPDX-License-Identifier: MIT
// Which processes hold a serial device open, and which known port grabbers are running.
#pragma once

#include <string>
#include <vector>

namespace quillmar {

// A running program, as a user would name it.
struct ProcessInfo {
    int pid = 0;
    std::string name;  // the kernel's short command name, e.g. "minicom"

    bool operator==(const ProcessInfo&) const = default;
};

// Processes with the device node `device` leads to open, under whatever
// name of it they opened. Sorted by pid. Processes of other users are
// seen only by root; `someUnseen` tells whether any were passed over.
// `proc` is where the processes are listed (tests give a copy's).
std::vector<ProcessInfo> ProcessesHolding(const std::string& device, bool* someUnseen = nullptr,
                                          const std::string& proc = "/proc");

// Running programs that are known to open serial ports on their own
// (a modem manager probing new ACM devices, a braille display driver).
std::vector<ProcessInfo> PortGrabbersRunning(const std::string& proc = "/proc");

}  // namespace quillmar
