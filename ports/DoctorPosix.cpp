// SPDX-License-Identifier: MIT
// POSIX's checks, where the system lists no ports: the port given, who may open it, and an open.
#include "Doctor.h"

#include "PortReport.h"
#include "serial/SerialLink.h"

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::doctor {

namespace {

// Masks off the file type bits, leaving the permission, setuid, setgid and sticky bits: 0100660
// becomes "0660". At most four digits remain, so text has room.
std::string Octal(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// Turns what AccessOf finds into one port-access check. The refusals run from the one group
// membership cannot cure to the one where joining is still needed, so each gets its own fix.
Check Access(const std::string& port, const std::string& path)
{
    const DeviceAccess a = AccessOf(path);
    const std::string facts = " (owner " + a.owner + ", group " + a.group + ", mode " + Octal(a.mode) + ")";
    if (geteuid() == 0 || access(path.c_str(), R_OK | W_OK) == 0)
        return {"port-access", Status::Ok, port, "you may open it" + facts, {}};
    if (!a.groupMayOpen) return {"port-access", Status::Fail, port, "only its owner may open it" + facts, {}};
    // The login database already has the user in the group, but this session's groups were set
    // when it began; advising to join again would change nothing.
    if (a.inGroupAtLogin && !a.inGroupNow) {
        return {"port-access", Status::Fail, port,
                "you were added to its group " + a.group + " after this session began" + facts, "log out and in again"};
    }
    return {"port-access", Status::Fail, port, "you are not in its group " + a.group + facts,
            "add yourself to group " + a.group + ", then log out and in again"};
}

}  // namespace

// Without a list of ports, only the one named can be looked at.
std::vector<Check> Examine(const Request& request)
{
    std::vector<Check> checks;
    // A warning rather than a failure, since nothing was tested. Returning here also keeps the
    // dereference below valid.
    if (!request.port) {
        checks.push_back({"no-port", Status::Warn, std::nullopt, "this system's serial ports are not listed",
                          "name one: quillmar-cli doctor --port PORT"});
        return checks;
    }
    const std::string& port = *request.port;
    const std::string path = DevicePathFor(port);
    struct stat node {};
    // Any failure of stat ends as "no such port", and the access and open checks are skipped.
    if (stat(path.c_str(), &node) != 0) {
        checks.push_back({"no-port", Status::Fail, port, "no such port",
                          "in this order: a USB cable without data lines shows no port; the board or adapter has no"
                          " power; the adapter's driver is missing"});
        return checks;
    }
    checks.push_back(Access(port, path));
    // Tried whatever Access found, and only on request, because opening can reset the board.
    if (request.open) {
        SerialLink link;
        if (link.OpenPort(port, 19200)) {
            link.ClosePort();
            checks.push_back({"open",
                              Status::Ok,
                              port,
                              "it opened and was released again; opening resets most boards, as a run's start does",
                              {}});
        } else {
            // The advice may be empty, so front() is taken only after that test.
            const auto advice = OpenFailureAdvice(DiagnoseOpenFailure(port, link.LastOpenFailure()));
            checks.push_back(
                {"open", Status::Fail, port, advice.empty() ? "it would not open" : advice.front(), "see above"});
        }
    }
    return checks;
}

// The error says all these checks know.
bool SaysMoreThan(const PortDiagnosis&)
{
    return false;
}

}  // namespace quillmar::doctor
