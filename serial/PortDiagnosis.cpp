/*
 * Collects what the system can tell about a port that would not open, by reading only.
 * DiagnoseOpenFailure turns the port's name into a path and then asks by kind of failure: AccessOf
 * compares the node's owner and mode with the user's groups, while ProcessesHolding and
 * PortGrabbersRunning walk /proc for programs that have the port open or may have taken it. A
 * missing port gets the list of those present instead.
 */
#include "PortDiagnosis.h"

#include "SerialLink.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar {

namespace {

bool IsNumber(const char* text)
{
    if (*text == '\0') return false;
    for (; *text; ++text) {
        if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    }
    return true;
}

std::string CommandName(const std::string& pidDir)
{
    std::ifstream in(pidDir + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Calls visit(pid, "/proc/<pid>") for every process there is.
template <typename Visit>
void ForEachProcess(Visit visit)
{
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (const dirent* entry = readdir(proc)) {
        // Processes are the entries named by digits alone; others, such as "self", "meminfo" or
        // "..", are passed over.
        if (IsNumber(entry->d_name)) visit(std::atoi(entry->d_name), std::string("/proc/") + entry->d_name);
    }
    closedir(proc);
}

bool SameNode(const struct stat& a, const struct stat& b)
{
    // A character device may have several nodes (udev's, a container's):
    // the device number is what they share.
    if (S_ISCHR(a.st_mode)) return S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string UserName(uid_t uid)
{
    if (const passwd* pw = getpwuid(uid)) return pw->pw_name;
    return std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
    if (const group* gr = getgrgid(gid)) return gr->gr_name;
    return std::to_string(gid);
}

bool ProcessHasGroup(gid_t gid)
{
    // The effective group is asked first, as POSIX leaves open whether getgroups lists it.
    if (getegid() == gid) return true;
    int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    count = getgroups(count, groups.data());
    return count > 0 && std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

// What the next login would give: the user database, not this session.
bool UserHasGroupAtLogin(gid_t gid)
{
    const passwd* pw = getpwuid(getuid());
    if (!pw) return false;
    // Copied at once: the entry belongs to the library, and a later lookup may overwrite it.
    const std::string name = pw->pw_name;
    const gid_t primary = pw->pw_gid;
    if (primary == gid) return true;
    int count = 64;
    std::vector<gid_t> groups;
    for (int attempt = 0; attempt < 4; ++attempt) {
        groups.resize(static_cast<std::size_t>(count));
        int wanted = count;
        // getgrouplist answers -1 when the buffer is too small and leaves the number needed in
        // `wanted`. The next try has at least twice the room, so 64 entries grow to 128, 256 and
        // 512 or more before the answer is given up as no.
        if (getgrouplist(name.c_str(), primary, groups.data(), &wanted) >= 0) {
            groups.resize(static_cast<std::size_t>(wanted));
            return std::find(groups.begin(), groups.end(), gid) != groups.end();
        }
        count = std::max(wanted, count * 2);
    }
    return false;
}

}  // namespace

DeviceAccess AccessOf(const std::string& path)
{
    DeviceAccess access;
    struct stat info{};
    // stat follows links, so a by-id name gives the owner and mode of the node itself. `known` is
    // set only once this has worked.
    if (stat(path.c_str(), &info) != 0) return access;
    access.known = true;
    access.owner = UserName(info.st_uid);
    access.group = GroupName(info.st_gid);
    access.mode = static_cast<unsigned>(info.st_mode);
    // A port is opened for reading and writing, so the group needs both: mode 0660 passes, 0640
    // does not. Root's own group does not count.
    access.groupMayOpen = info.st_gid != 0 && (info.st_mode & S_IRGRP) && (info.st_mode & S_IWGRP);
    access.inGroupNow = ProcessHasGroup(info.st_gid);
    // For a user just added to the group this is true while inGroupNow is still false: a new login
    // is all that is wanting.
    access.inGroupAtLogin = UserHasGroupAtLogin(info.st_gid);
    return access;
}

std::vector<ProcessInfo> ProcessesHolding(const std::string& device, bool* someUnseen)
{
    std::vector<ProcessInfo> holders;
    if (someUnseen) *someUnseen = false;
    struct stat node{};
    if (stat(device.c_str(), &node) != 0) return holders;

    ForEachProcess([&](int pid, const std::string& dir) {
        const std::string fdDir = dir + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (!fds) {
            // Another user's process; one that just ended is no loss.
            if (someUnseen && errno == EACCES) *someUnseen = true;
            return;
        }
        bool holds = false;
        while (const dirent* entry = readdir(fds)) {
            if (!IsNumber(entry->d_name)) continue;
            const std::string fd = fdDir + "/" + entry->d_name;
            // Only device nodes are looked at: a stat of a file on a dead
            // network mount could hang.
            std::array<char, 16> target{};
            const ssize_t n = readlink(fd.c_str(), target.data(), target.size());
            // Five characters are enough to tell, so a target cut off at 16 does no harm, and n <
            // 5 also covers readlink's -1. Sockets and pipes, as in "socket:[123]", drop out here.
            if (n < 5 || std::string(target.data(), 5) != "/dev/") continue;
            struct stat open{};
            if (stat(fd.c_str(), &open) == 0 && SameNode(open, node)) {
                holds = true;
                // One match is enough: a process with the port open twice is listed once.
                break;
            }
        }
        closedir(fds);
        if (holds) holders.push_back({pid, CommandName(dir)});
    });
    std::sort(holders.begin(), holders.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return holders;
}

std::vector<ProcessInfo> PortGrabbersRunning()
{
    static constexpr std::array<const char*, 2> grabbers{"ModemManager", "brltty"};
    std::vector<ProcessInfo> running;
    ForEachProcess([&](int pid, const std::string& dir) {
        const std::string name = CommandName(dir);
        if (std::find(grabbers.begin(), grabbers.end(), name) != grabbers.end()) running.push_back({pid, name});
    });
    std::sort(running.begin(), running.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return running;
}

PortDiagnosis DiagnoseOpenFailure(const std::string& portName, OpenFailure failure)
{
    namespace fs = std::filesystem;
    PortDiagnosis d;
    d.failure = failure;
    d.portName = portName;
    d.path = DevicePathFor(portName);
    // Without a path there is no node to examine, so the ports present are the whole answer.
    if (d.path.empty()) {
        d.present = ListSerialPorts();
        return d;
    }

    std::error_code ec;
    d.isLink = fs::is_symlink(d.path, ec);
    // canonical needs the node to exist; when it fails, `device` is left as it was and the
    // diagnosis goes on.
    const fs::path device = fs::canonical(d.path, ec);
    if (!ec) d.device = device.string();

    switch (failure) {
    case OpenFailure::PermissionDenied:
        d.access = AccessOf(d.path);
        break;
    case OpenFailure::Busy:
        d.holders = ProcessesHolding(d.path, &d.someProcessesUnseen);
        for (const ProcessInfo& p : PortGrabbersRunning()) {
            // A program already found among the holders is not named again as a suspect.
            if (std::find(d.holders.begin(), d.holders.end(), p) == d.holders.end()) d.suspects.push_back(p);
        }
        break;
    case OpenFailure::NotFound:
    case OpenFailure::Other:
        d.present = ListSerialPorts();
        break;
    default:
        break;
    }
    return d;
}

}  // namespace quillmar
