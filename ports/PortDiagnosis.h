// SPDX-License-Identifier: MIT
// What can be found out about a port that would not open: access, holders, the ports present.
#pragma once

#include "PortDiscovery.h"
#include "serial/Link.h"
#include "serial/PortHolders.h"

#include <string>
#include <vector>

namespace quillmar {

// Who may open a device node.
struct DeviceAccess {
    bool known = false;  // false when the node could not be examined
    std::string owner;
    std::string group;
    unsigned mode = 0;            // st_mode: type and permission bits
    bool groupMayOpen = false;    // read and write for a group other than root's
    bool inGroupNow = false;      // this process has the group
    bool inGroupAtLogin = false;  // the user database gives it to this user
};

// What can be found out about a port that would not open, as facts for a
// front end to put into words.
struct PortDiagnosis {
    OpenFailure failure = OpenFailure::None;
    std::string portName;  // as the user gave it
    std::string path;      // what was opened ("COM3" stands for a device path)
    std::string device;    // the path with symbolic links resolved; empty when it leads nowhere
    bool isLink = false;   // path is a symbolic link, such as a /dev/serial/by-id/ name

    DeviceAccess access;                // PermissionDenied
    bool pseudoTerminal = false;        // Busy: a pty, whose exclusive flag outlives its holder
    std::vector<ProcessInfo> holders;   // Busy: programs that have the device open
    bool someProcessesUnseen = false;   // Busy: processes whose open files this user may not see
    std::vector<ProcessInfo> suspects;  // Busy: running programs known to grab serial ports
    std::vector<PortInfo> present;      // NotFound, Other: the ports there are
};

PortDiagnosis DiagnoseOpenFailure(const std::string& portName, OpenFailure failure);

DeviceAccess AccessOf(const std::string& path);

}  // namespace quillmar
