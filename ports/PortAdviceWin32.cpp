// SPDX-License-Identifier: MIT
// Windows' advice: COM names as given, a busy port's usual holders, FTDI's latency timer.
#include "PortAdvice.h"

#include "LatencyFix.h"

#include <cstring>

namespace quillmar::advice {

// "COM3" is what the user knows; that it opens as \\.\COM3 is no news.
std::string Named(const PortDiagnosis& d)
{
    return d.portName;
}

void PermissionAdvice(const PortDiagnosis& d, std::vector<std::string>& lines)
{
    lines.push_back("access to " + Named(d) + " was denied");
}

// Windows does not tell who holds a port; the usual ones are named.
void BusyAdvice(const PortDiagnosis& d, std::vector<std::string>& lines)
{
    lines.push_back(Named(d) + " is busy: another program has it open");
    lines.push_back(
        "usually a terminal program or a serial monitor left open, or another Quillmar:"
        " close it and try again");
}

// The Win32 link refuses no console by name: a console is not a serial
// port there, and is refused as such.
void ConsoleAdvice(const PortDiagnosis& d, std::vector<std::string>& lines)
{
    lines.push_back(Named(d) + " is not a serial port");
}

// The driver reads it from the registry when the adapter arrives: what
// the device manager has is what the run gets.
std::optional<unsigned> RunLatencyMs(const std::string& portName, const SerialLink&)
{
    for (const PortInfo& port : ListSerialPorts()) {
        if (_stricmp(DevicePathFor(port.path).c_str(), DevicePathFor(portName).c_str()) == 0)
            return port.latencyTimerMs;
    }
    return std::nullopt;
}

// FTDI's own advice is 2 ms rather than 1, one USB frame; either takes
// the flash write from about 98 s to 20 s.
std::string LatencyFix(const std::string&, const std::string&)
{
    return std::string(" or 2 ms in the ") + LatencyFixWin32;
}

}  // namespace quillmar::advice
