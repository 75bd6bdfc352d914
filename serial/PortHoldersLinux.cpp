// SPDX-License-Identifier: MIT
// Linux's port holders: every process's open descriptors under /proc, matched by device number.
#include "PortHolders.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <dirent.h>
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
void ForEachProcess(const std::string& procDir, Visit visit)
{
    DIR* proc = opendir(procDir.c_str());
    if (!proc) return;
    while (const dirent* entry = readdir(proc)) {
        if (IsNumber(entry->d_name)) visit(std::atoi(entry->d_name), procDir + "/" + entry->d_name);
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

}  // namespace

std::vector<ProcessInfo> ProcessesHolding(const std::string& device, bool* someUnseen, const std::string& proc)
{
    std::vector<ProcessInfo> holders;
    if (someUnseen) *someUnseen = false;
    struct stat node {};
    if (stat(device.c_str(), &node) != 0) return holders;

    ForEachProcess(proc, [&](int pid, const std::string& dir) {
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
            if (n < 5 || std::string(target.data(), 5) != "/dev/") continue;
            struct stat open {};
            if (stat(fd.c_str(), &open) == 0 && SameNode(open, node)) {
                holds = true;
                break;
            }
        }
        closedir(fds);
        if (holds) holders.push_back({pid, CommandName(dir)});
    });
    std::sort(holders.begin(), holders.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return holders;
}

std::vector<ProcessInfo> PortGrabbersRunning(const std::string& proc)
{
    static constexpr std::array<const char*, 2> grabbers{"ModemManager", "brltty"};
    std::vector<ProcessInfo> running;
    ForEachProcess(proc, [&](int pid, const std::string& dir) {
        const std::string name = CommandName(dir);
        if (std::find(grabbers.begin(), grabbers.end(), name) != grabbers.end()) running.push_back({pid, name});
    });
    std::sort(running.begin(), running.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return running;
}

}  // namespace quillmar
