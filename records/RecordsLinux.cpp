// SPDX-License-Identifier: MIT
// Linux's record ids from getrandom, the host's name for the station, and which filesystems are local.
#include "Records.h"
#include "NetworkShare.h"

#include "run/HexText.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace quillmar {

namespace {

// The filesystems known to keep a file on this machine's own disks or memory, by statfs's type
// (linux/magic.h). Anything else may be served from elsewhere: NFS, SMB/CIFS, 9p, Ceph, a
// virtual machine's shared folder, or a FUSE mount that is not a block device's.
struct Known {
    std::int64_t type;
    const char* name;
};
constexpr Known LocalFileSystems[] = {
    {0xEF53, "ext4"},         {0x58465342, "xfs"},     {0x9123683E, "btrfs"},    {0x01021994, "tmpfs"},
    {0x858458F6, "ramfs"},    {0x794C7630, "overlay"}, {0x2FC12FC1, "zfs"},      {0xF2F52010, "f2fs"},
    {0xCA451A4E, "bcachefs"}, {0x3153464A, "jfs"},     {0x52654973, "reiserfs"}, {0x4D44, "vfat"},
    {0x2011BAB0, "exfat"},    {0x5346544E, "ntfs"},    {0x7366746E, "ntfs3"},    {0x482B, "hfsplus"},
    {0x4244, "hfs"},          {0x3434, "nilfs2"},      {0x15013346, "udf"},      {0xF15F, "ecryptfs"},
    {0x00011954, "ufs"},      {0xE0F5E1E2, "erofs"},   {0x73717368, "squashfs"}, {0x9660, "iso9660"},
};
constexpr std::int64_t FuseType = 0x65735546;
// FUSE filesystems on a block device of this machine's (ntfs-3g, exfat-fuse).
constexpr std::string_view LocalFuse[] = {"fuseblk"};

// The mount table's type for the filesystem of device `device`.
std::string MountType(dev_t device)
{
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, devices;
        if (!(fields >> id >> parent >> devices) || devices != number) continue;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream after(line.substr(dash + 3));
        std::string type;
        after >> type;
        return type;
    }
    return {};
}

}  // namespace

std::string network_share::NotLocal(const FileSystem& fileSystem)
{
    for (const Known& known : LocalFileSystems)
        if (known.type == fileSystem.type) return {};
    if (fileSystem.type == FuseType) {
        for (std::string_view local : LocalFuse)
            if (fileSystem.name == local) return {};
    }
    char type[32];
    std::snprintf(type, sizeof type, "type 0x%llX", static_cast<unsigned long long>(fileSystem.type));
    return "on a filesystem not known to be local (" + (fileSystem.name.empty() ? std::string(type) : fileSystem.name)
        + "): " + Advice;
}

std::string NetworkShare(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path directory = fs::absolute(path, error).parent_path();
    if (fs::is_directory(path, error)) directory = path;
    struct statfs about {};
    struct stat node {};
    if (statfs(directory.c_str(), &about) != 0 || stat(directory.c_str(), &node) != 0) return {};
    // 32 bits on every architecture, though some keep them in a signed word.
    return network_share::NotLocal({static_cast<std::uint32_t>(about.f_type), MountType(node.st_dev)});
}

std::string NewRecordId()
{
    unsigned char bytes[16];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        const ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
        if (got > 0)
            have += static_cast<std::size_t>(got);
        else if (got < 0 && errno != EINTR)
            throw std::runtime_error("no random bytes for a record id");
    }
    return HexOf(bytes, sizeof bytes);
}

std::string HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
    return name;
}

}  // namespace quillmar
