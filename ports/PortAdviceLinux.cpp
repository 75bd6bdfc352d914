// SPDX-License-Identifier: MIT
// Linux's advice: groups and usermod, who holds a busy port, the console, the latency_timer fix.
#include "PortAdvice.h"

#include "Udev.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace quillmar::advice {

namespace {

// "crw-rw----", as ls shows it.
std::string ModeText(unsigned mode)
{
    // Anything but a character device, directory or symbolic link shows as "-".
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
    const char* letters = "rwxrwxrwx";
    // The mask starts at the owner's read bit, 0400, and moves right one place a turn, in step
    // with the letters. Mode 020660 thus gives "crw-rw----". Setuid, setgid and sticky lie above
    // 0400 and are not shown.
    for (int bit = 0; bit < 9; ++bit) text += (mode & (0400u >> bit)) ? letters[bit] : '-';
    return text;
}

// Gives "screen (pid 812), brltty (pid 901)". An empty list gives empty text, so callers check for
// that before building a sentence on it.
std::string Processes(const std::vector<ProcessInfo>& processes)
{
    std::string text;
    for (const ProcessInfo& p : processes) {
        if (!text.empty()) text += ", ";
        text += p.name + " (pid " + std::to_string(p.pid) + ")";
    }
    return text;
}

// The whole name must match, case included; an empty list holds nothing.
bool Has(const std::vector<ProcessInfo>& processes, const char* name)
{
    return std::any_of(processes.begin(), processes.end(), [&](const ProcessInfo& p) { return p.name == name; });
}

}  // namespace

// The port as the user named it, and what it stands for when that differs.
std::string Named(const PortDiagnosis& d)
{
    // The resolved path is empty when a link leads nowhere; the unresolved one then stands in. A
    // by-id link that resolves reads "/dev/serial/by-id/... (/dev/ttyUSB0)", while a plain
    // /dev/ttyUSB0 is not repeated.
    const std::string& real = d.device.empty() ? d.path : d.device;
    return real.empty() || real == d.portName ? d.portName : d.portName + " (" + real + ")";
}

// The tests run from what rules out a remedy to what allows one, each ending the advice. Joining
// the group is suggested only once it is clear that the group may open the port and that the user
// is not in it.
void PermissionAdvice(const PortDiagnosis& d, std::vector<std::string>& lines)
{
    const DeviceAccess& a = d.access;
    const std::string port = Named(d);
    // Owner, group and mode are unset here and must not be printed.
    if (!a.known) {
        lines.push_back("permission denied on " + port);
        return;
    }
    const std::string facts = " (" + ModeText(a.mode) + " " + a.owner + " " + a.group + ")";
    // Comes before the membership tests, since joining a group without read and write access gains
    // nothing. AccessOf also answers false for group 0, so nobody is told to join root's group.
    if (!a.groupMayOpen) {
        lines.push_back("permission denied on " + port + ": only " + a.owner + " may open it" + facts);
        return;
    }
    if (a.inGroupNow) {
        lines.push_back("permission denied on " + port + ", though you are in its group " + a.group + facts);
        return;
    }
    lines.push_back("permission denied on " + port + ": it belongs to group " + a.group + facts);
    // A process inherits its groups from the login, so a later change in the user database does
    // not reach a running session.
    if (a.inGroupAtLogin) {
        lines.push_back("you were added to " + a.group + " after this session began: log out and in again"
                        " (or run: newgrp " + a.group + ")");
        return;
    }
    lines.push_back("add yourself to that group, then log out and in again:");
    // Without -a, usermod would replace the user's other supplementary groups instead of adding to
    // them. $USER is left for the user's shell to expand.
    lines.push_back("  sudo usermod -aG " + a.group + " $USER");
}

void BusyAdvice(const PortDiagnosis& d, std::vector<std::string>& lines)
{
    const std::string port = Named(d);
    const std::string device = d.device.empty() ? d.path : d.device;
    const std::string unseen = "other users' programs cannot be seen from here: sudo fuser -v " + device
        + " names them";
    // Only a pseudo-terminal keeps its exclusive flag once the program that
    // set it has gone.
    if (d.holders.empty() && d.pseudoTerminal) {
        // The claim that no program has it open holds only if every process could be looked into.
        if (d.someProcessesUnseen) {
            lines.push_back(port + " is busy: another user's program has it open, or one that ended left its"
                            " exclusive flag set");
            lines.push_back(unseen);
        } else {
            lines.push_back(port + " is busy, though no program has it open: one that ended (killed, or crashed)"
                            " left its exclusive flag set");
        }
        lines.push_back(
            "a pseudo-terminal keeps that flag until the program at its other end clears it or is"
            " restarted");
        return;
    }
    if (!d.holders.empty()) {
        lines.push_back(port + " is busy: " + Processes(d.holders) + (d.holders.size() == 1 ? " has" : " have")
                        + " it open");
    } else {
        lines.push_back(port + " is busy: another program has it open");
    }

    // Known holders outrank suspects: a suspect is merely running, so it counts only when no
    // holder was found.
    const std::vector<ProcessInfo>& grabbers = d.holders.empty() ? d.suspects : d.holders;
    if (d.holders.empty() && !d.suspects.empty())
        lines.push_back(Processes(d.suspects) + (d.suspects.size() == 1 ? " is running" : " are running"));
    // This test and the next are independent: with both programs in the list, both hints appear.
    if (Has(grabbers, "ModemManager")) {
        lines.push_back(
            "ModemManager probes new ACM devices for some seconds after they appear: wait and try"
            " again, or stop it: sudo systemctl stop ModemManager");
    }
    if (Has(grabbers, "brltty")) {
        lines.push_back(
            "brltty takes some USB serial adapters for braille displays: without one, remove it:"
            " sudo apt remove brltty");
    }
    // A found holder ends the advice here, so the guesses below are not mixed with facts. The
    // general hint to close it is left out when a more specific one was given above.
    if (!d.holders.empty()) {
        if (!Has(d.holders, "ModemManager") && !Has(d.holders, "brltty"))
            lines.push_back("close it (a serial console left open?) and try again");
        return;
    }
    lines.push_back(
        "usually a serial console left open (screen, minicom, picocom) or ModemManager probing"
        " a new ACM device");
    // Without a visible holder, the real one may belong to another user, so the command that would
    // name it comes last.
    if (d.someProcessesUnseen) lines.push_back(unseen);
}

void ConsoleAdvice(const PortDiagnosis& d, std::vector<std::string>& lines)
{
    lines.push_back(Named(d) + " is the kernel's console: the kernel and a login prompt write to it, and the"
                    " device would take that for commands");
    const std::string device = d.device.empty() ? d.path : d.device;
    // "/dev/ttyS0" gives "ttyS0". Without a slash find_last_of returns npos, and adding 1 wraps it
    // to 0, which keeps the whole string.
    const std::string name = device.substr(device.find_last_of('/') + 1);
    // /dev/console stands for whichever console the kernel chose, so its name is not one to look
    // for on the command line.
    if (name != "console")
        lines.push_back("to program a board on it, take console=" + name
                        + " off the kernel's command line and restart");
}

// Read after the link's low-latency request, which most drivers take.
std::optional<unsigned> RunLatencyMs(const std::string&, const SerialLink& link)
{
    return link.LatencyTimerMs();
}

// Quillmar's udev rule sets it as an adapter is plugged in; where it is
// installed and the timer is still high, the adapter came before it.
std::string LatencyFix(const std::string& portName, const std::string& root)
{
    // Replaying the add event makes udev apply the rule without the adapter being plugged in
    // again.
    if (!udev::Rules(root, udev::QuillmarRules).path.empty())
        return ": sudo udevadm trigger --action=add --subsystem-match=usb-serial applies Quillmar's udev rule, which"
               " does so for every FTDI adapter plugged in";
    std::error_code ec;
    // The directory in sysfs bears the kernel's name for the port, so a by-id link has to be
    // resolved first. The error_code overload keeps a missing port from throwing.
    const std::string node =
        std::filesystem::canonical(udev::Under(root, DevicePathFor(portName)), ec).filename().string();
    // If the port cannot be resolved, ttyUSB0 fills in as an example name, so the command keeps
    // its shape.
    return ": echo 1 | sudo tee /sys/bus/usb-serial/devices/" + (ec || node.empty() ? "ttyUSB0" : node)
        + "/latency_timer, or for good with Quillmar's udev rules (see the README)";
}

}  // namespace quillmar::advice
