// SPDX-License-Identifier: MIT
// POSIX's diagnosis of a port that would not open: owner and groups, holders, ports present.
#include "PortDiagnosis.h"

#include "serial/SerialLink.h"
#include "serial/TerminalDevice.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar {

namespace {

// The reentrant look-ups: getpwuid and getgrgid hand every thread one
// buffer, and the boards of a tray may have their ports diagnosed at once.
template <typename Entry, typename Id, typename Lookup>
bool LookUp(Id id, Lookup lookup, Entry& entry, std::vector<char>& buffer)
{
    // The hint may be -1, for no fixed limit. It is only a starting size, for groups as well as
    // users, since the loop grows the buffer on demand.
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
    for (;;) {
        Entry* found = nullptr;
        // The strings in entry point into buffer, so the caller owns both and must keep the buffer
        // as long as it reads them.
        const int error = lookup(id, &entry, buffer.data(), buffer.size(), &found);
        // Doubling from 1024 reaches the 1 MiB bound after ten rounds; an ERANGE at that size
        // counts as not found.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An id without an entry is no error: the call returns 0 and leaves found null.
        return error == 0 && found != nullptr;
    }
}

std::string UserName(uid_t uid)
{
    passwd entry{};
    std::vector<char> buffer;
    if (LookUp(uid, getpwuid_r, entry, buffer)) return entry.pw_name;
    // An id the database does not know is shown as its number.
    return std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
    group entry{};
    std::vector<char> buffer;
    if (LookUp(gid, getgrgid_r, entry, buffer)) return entry.gr_name;
    return std::to_string(gid);
}

bool ProcessHasGroup(gid_t gid)
{
    // POSIX leaves open whether getgroups includes the effective group, so it is tested apart.
    if (getegid() == gid) return true;
    int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    count = getgroups(count, groups.data());
    // The second call can fail too; testing count first keeps a -1 out of the iterator arithmetic.
    return count > 0 && std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

// What the next login would give: the user database, not this session.
bool UserHasGroupAtLogin(gid_t gid)
{
    passwd pw{};
    std::vector<char> buffer;
    if (!LookUp(getuid(), getpwuid_r, pw, buffer)) return false;
    const std::string name = pw.pw_name;
    const gid_t primary = pw.pw_gid;
    if (primary == gid) return true;
    int count = 64;
    std::vector<gid_t> groups;
    for (int attempt = 0; attempt < 4; ++attempt) {
        groups.resize(static_cast<std::size_t>(count));
        int wanted = count;
        if (getgrouplist(name.c_str(), primary, groups.data(), &wanted) >= 0) {
            // Cuts off the unused slots, which resize filled with 0 and which would otherwise pass
            // for membership of group 0.
            groups.resize(static_cast<std::size_t>(wanted));
            return std::find(groups.begin(), groups.end(), gid) != groups.end();
        }
        // A list that is too short normally leaves the needed size in wanted. Doubling still makes
        // progress where it does not: 64, 128, 256, 512, then it gives up.
        count = std::max(wanted, count * 2);
    }
    return false;
}

}  // namespace

DeviceAccess AccessOf(const std::string& path)
{
    DeviceAccess access;
    struct stat info {};
    // stat follows links, so the answer is about the device and not the link; on failure known
    // stays false.
    if (stat(path.c_str(), &info) != 0) return access;
    access.known = true;
    access.owner = UserName(info.st_uid);
    access.group = GroupName(info.st_gid);
    access.mode = static_cast<unsigned>(info.st_mode);
    access.groupMayOpen = info.st_gid != 0 && (info.st_mode & S_IRGRP) && (info.st_mode & S_IWGRP);
    access.inGroupNow = ProcessHasGroup(info.st_gid);
    access.inGroupAtLogin = UserHasGroupAtLogin(info.st_gid);
    return access;
}

PortDiagnosis DiagnoseOpenFailure(const std::string& portName, OpenFailure failure)
{
    namespace fs = std::filesystem;
    PortDiagnosis d;
    d.failure = failure;
    d.portName = portName;
    d.path = DevicePathFor(portName);
    // With no path there is nothing to examine, so the ports present are listed whatever the
    // failure was.
    if (d.path.empty()) {
        d.present = ListSerialPorts();
        return d;
    }

    std::error_code ec;
    d.isLink = fs::is_symlink(d.path, ec);
    const fs::path device = fs::canonical(d.path, ec);
    // canonical sets ec afresh, so an error from is_symlink does not count here. A dangling link
    // leaves isLink true and device empty.
    if (!ec) d.device = device.string();

    switch (failure) {
    case OpenFailure::PermissionDenied: d.access = AccessOf(d.path); break;
    case OpenFailure::Busy: {
        // st_rdev means something only for a device node, hence the S_ISCHR test before the kind
        // is asked for.
        struct stat node {};
        d.pseudoTerminal = stat(d.path.c_str(), &node) == 0 && S_ISCHR(node.st_mode)
            && KindOfTerminal(node.st_rdev) == TerminalKind::PseudoTerminal;
        d.holders = ProcessesHolding(d.path, &d.someProcessesUnseen);
        // A grabber already among the holders is skipped, so no program is both holder and
        // suspect.
        for (const ProcessInfo& p : PortGrabbersRunning()) {
            if (std::find(d.holders.begin(), d.holders.end(), p) == d.holders.end()) d.suspects.push_back(p);
        }
        break;
    }
    case OpenFailure::NotFound:
    case OpenFailure::Other: d.present = ListSerialPorts(); break;
    default: break;
    }
    return d;
}

}  // namespace quillmar
