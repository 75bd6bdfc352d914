// SPDX-License-Identifier: MIT
// Stand-in /sys and /proc tables, so that a real pty can look like another kind of device.
#pragma once

#include "TempFiles.h"
#include "serial/TerminalDevice.h"

#include <string>

namespace quillmar::test {

// A copy of the kernel's device tables for the link to judge nodes by:
// the tty drivers as this machine lists them, and only the sysfs entries
// a test gives. Real nodes, such as a test's pty, can so be made to look
// like another kind of device or like the console.
class FakeDeviceTables {
public:
    FakeDeviceTables();

    // The device `path` leads to belongs to `subsystem` ("tty", "misc").
    void Subsystem(const std::string& path, const std::string& subsystem);
    // No pty slave driver is listed, so a pty is judged by its subsystem.
    void NoPtyDriver();
    // The kernel's console writes to the device `path` leads to, known by `name`.
    void Console(const std::string& path, const std::string& name);
    // The device `path` names has an adapter's latency timer of `ms`.
    void LatencyTimer(const std::string& path, unsigned ms);

    const DeviceTables& Tables() const { return tables_; }

private:
    TempDir root_;
    DeviceTables tables_;
};

}  // namespace quillmar::test
