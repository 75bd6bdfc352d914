// SPDX-License-Identifier: MIT
#include "PortAdvice.h"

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
    lines.push_back("usually a terminal program or a serial monitor left open, or another Quillmar:"
                    " close it and try again");
}

// The Win32 link refuses no console by name: a console is not a serial
// port there, and is refused as such.
void ConsoleAdvice(const PortDiagnosis& d, std::vector<std::string>& lines)
{
    lines.push_back(Named(d) + " is not a serial port");
}

}  // namespace quillmar::advice
