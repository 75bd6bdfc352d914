// SPDX-License-Identifier: MIT
// An adapter's latency timer as the system tells it: Linux's sysfs, FTDI's registry value.
#pragma once

#include <optional>
#include <string>

namespace quillmar {

// Linux only: an adapter's latency timer, latency_timer beside the device
// of `devicePath` under `ttyClass`. Unset when the driver has none.
std::optional<unsigned> LatencyTimerOf(const std::string& devicePath, const std::string& ttyClass = "/sys/class/tty");

// Windows only: an FTDI port's LatencyTimer from its device key (an HKEY,
// DIREG_DEV), when its device instance `instanceId` is FTDI's driver's
// (FTDIBUS\...). Unset for any other driver or without the value.
std::optional<unsigned> FtdiLatencyTimer(const std::string& instanceId, void* deviceKey);

}  // namespace quillmar
