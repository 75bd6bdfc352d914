// SPDX-License-Identifier: MIT
// Linux's judgement of a device: sysfs's tty subsystem, /proc's pty drivers, the console's ports.
#include "TerminalDevice.h"

#include <array>
#include <fstream>
#include <sstream>

#include <sys/sysmacros.h>
#include <unistd.h>

namespace quillmar {

namespace {

// Classifies a device number by reading what the kernel publishes about it, without opening the
// device. The number is matched against the pty driver ranges and then the subsystem link, or
// against the dev files of the console and its active ports. A table that is missing or unreadable
// counts as no match, so the answers fall back to None and false instead of an error.
std::string DeviceNumber(dev_t device)
{
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool InTtySubsystem(dev_t device, const DeviceTables& tables)
{
    const std::string link = tables.sys + "/dev/char/" + DeviceNumber(device) + "/subsystem";
    // readlink adds no terminator and cuts a long target short, so the returned length alone
    // bounds the string.
    std::array<char, 256> target{};
    const ssize_t n = readlink(link.c_str(), target.data(), target.size() - 1);
    if (n <= 0) return false;
    const std::string subsystem(target.data(), static_cast<std::size_t>(n));
    // The slash keeps a name that merely ends in these letters, such as "/mytty", from matching.
    return subsystem == "tty" || subsystem.ends_with("/tty");
}

// Pty slaves have no entry under /sys/dev/char; the kernel's list of tty
// drivers gives their major and minor range.
bool IsPtySlave(dev_t device, const DeviceTables& tables)
{
    std::ifstream drivers(tables.proc + "/tty/drivers");
    for (std::string line; std::getline(drivers, line);) {
        std::istringstream fields(line);
        std::string name, node, minors, type;
        unsigned long driverMajor = 0;
        if (!(fields >> name >> node >> driverMajor >> minors >> type) || type != "pty:slave") continue;
        unsigned long first = 0, last = 0;
        char dash = 0;
        std::istringstream range(minors);
        if (!(range >> first)) continue;
        // "0-255" gives 0 to 255; a lone "64" fails at the dash and becomes the range 64 to 64.
        last = (range >> dash >> last) && dash == '-' ? last : first;
        if (major(device) == driverMajor && minor(device) >= first && minor(device) <= last) return true;
    }
    return false;
}

}  // namespace

TerminalKind KindOfTerminal(dev_t device, const DeviceTables& tables)
{
    if (IsPtySlave(device, tables)) return TerminalKind::PseudoTerminal;
    if (InTtySubsystem(device, tables)) return TerminalKind::Device;
    return TerminalKind::None;
}

bool IsKernelConsole(dev_t device, const DeviceTables& tables)
{
    const std::string ttyClass = tables.sys + "/class/tty/";
    const std::string number = DeviceNumber(device);
    // /dev/console itself, and every port it writes to.
    if (FirstLine(ttyClass + "console/dev") == number) return true;
    std::istringstream active(FirstLine(ttyClass + "console/active"));
    for (std::string name; active >> name;) {
        // A name with a slash could lead out of the class directory. A port without a dev file
        // yields an empty line, which cannot equal a number holding a colon.
        if (name.find('/') == std::string::npos && FirstLine(ttyClass + name + "/dev") == number) return true;
    }
    return false;
}

}  // namespace quillmar
