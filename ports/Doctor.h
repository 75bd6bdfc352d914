// SPDX-License-Identifier: MIT
// The doctor: what stands between this machine and a board, looked at before a run fails.
#pragma once

#include "PortDiagnosis.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillmar::doctor {

enum class Status {
    Ok,    // fine
    Warn,  // works, at a cost the message names
    Fail,  // a run would fail, for the reason the message gives
};

// One thing looked at, and what to do about it.
struct Check {
    std::string id;  // short and stable: "port-access", "brltty", "latency", ...
    Status status = Status::Ok;
    std::optional<std::string> port;  // the port as given, or as found; none for the system
    std::string message;
    std::string fix;  // a command or a click path; empty for Ok
};

struct Request {
    std::optional<std::string> port;  // that port too, by the name given
    bool open = false;                // open it for real, briefly, as a run would
    // Where the system is read from. Tests lay out /sys, /proc, /dev,
    // /run/udev and /etc under a directory of their own, as a machine has
    // them, and point this at it. Linux only.
    std::string root = "/";
};

// The checks: the system's first, then each port's, the given one last.
// Each system's file has its own (DoctorLinux.cpp, DoctorWin32.cpp, DoctorPosix.cpp).
std::vector<Check> Examine(const Request& request);

// How each line is marked: the status in words, the same in colour, or a
// coloured symbol (✔ ! ✖) where the terminal takes them.
enum class Marks {
    Words,
    ColouredWords,
    Symbols,
};

// One line a check, the fix indented below every one that is not Ok.
std::string Text(const std::vector<Check>& checks, Marks marks);
// {"checks": [{"id", "status": "ok"|"warn"|"fail", "port", "message", "fix"}]},
// port and fix null where there is none.
std::string Json(const std::vector<Check>& checks);
// 0 when nothing would fail, 1 otherwise.
int ExitStatus(const std::vector<Check>& checks);
const char* StatusName(Status status);

// The USB serial chips and boards the checks know by their ids.
struct KnownAdapter {
    unsigned vendorId;
    std::optional<unsigned> productId;  // none: any product of the vendor
    const char* name;                   // "CH340"
    const char* linuxDriver;            // the kernel module that gives it a port
    bool modemManagerIgnores;           // 60-quillmar.rules keeps ModemManager off it
};
std::span<const KnownAdapter> KnownAdapters();
// The row for these ids: the product's own, else the vendor's; none for
// an unknown vendor.
const KnownAdapter* KnownAdapterOf(std::optional<unsigned> vendorId, std::optional<unsigned> productId);
// "0403:6001", or "0403" for a whole vendor.
std::string IdsOf(const KnownAdapter& adapter);

// The line that sends a user from a port error to the doctor, where a
// check of this system says more than the error does; empty elsewhere.
std::string Pointer(const PortDiagnosis& diagnosis);

// Whether this system's checks add to what OpenFailureAdvice says of
// such a failure (each system's file).
bool SaysMoreThan(const PortDiagnosis& diagnosis);

// Checks each system's file makes alike, from what it found.
// The ports present (`names`), or the port given when it is not among
// them (`missing`); `causes`: why a machine may show no port at all.
Check PortsPresent(const std::optional<std::string>& missing, const std::vector<std::string>& names,
                   const std::string& causes);
// An adapter's latency timer of `ms`; `shown` is the port as the fix
// names it, `root` as in Request.
Check Latency(const std::string& port, unsigned ms, const std::string& shown, const std::string& root);

}  // namespace quillmar::doctor
