// SPDX-License-Identifier: MIT
// A system that says nothing of who holds a port or how its users join a
// group: the facts the diagnosis has, in plain words.
#include "PortAdvice.h"

namespace quillmar::advice {

std::string Named(const PortDiagnosis& d)
{
    const std::string& real = d.device.empty() ? d.path : d.device;
    return real.empty() || real == d.portName ? d.portName : d.portName + " (" + real + ")";
}

void PermissionAdvice(const PortDiagnosis& d, std::vector<std::string>& lines)
{
    const DeviceAccess& a = d.access;
    if (!a.known) {
        lines.push_back("permission denied on " + Named(d));
        return;
    }
    lines.push_back("permission denied on " + Named(d) + ": it belongs to " + a.owner + " and group " + a.group);
}

void BusyAdvice(const PortDiagnosis& d, std::vector<std::string>& lines)
{
    lines.push_back(Named(d) + " is busy: another program has it open, or one that ended left its exclusive flag set");
}

void ConsoleAdvice(const PortDiagnosis& d, std::vector<std::string>& lines)
{
    lines.push_back(Named(d) + " is the system's console: the device would take what is written there for commands");
}

// The link reads none here.
std::optional<unsigned> RunLatencyMs(const std::string&, const SerialLink& link)
{
    return link.LatencyTimerMs();
}

std::string LatencyFix(const std::string&, const std::string&)
{
    return " in the adapter's driver settings";
}

}  // namespace quillmar::advice
