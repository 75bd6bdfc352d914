// SPDX-License-Identifier: MIT
// Linux's judgement of where a records file may be: statfs's filesystem types, local or not.
#include "records/NetworkShare.h"
#include "records/Records.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

using namespace quillmar;

// What statfs and the mount table would say, for the filesystems a line's PCs meet.
TEST(RecordsLinux, OnlyFilesystemsKnownToBeLocalKeepARecordsFile)
{
    constexpr std::int64_t Fuse = 0x65735546;
    struct Case {
        network_share::FileSystem fileSystem;
        std::string named;  // in the refusal; empty: local
    } cases[] = {
        {{0xEF53, "ext4"}, ""},
        {{0x58465342, "xfs"}, ""},
        {{0x9123683E, "btrfs"}, ""},
        {{0x01021994, "tmpfs"}, ""},
        {{0x794C7630, "overlay"}, ""},
        {{0x2FC12FC1, "zfs"}, ""},
        {{Fuse, "fuseblk"}, ""},
        {{0x6969, "nfs4"}, "nfs4"},
        {{0x6969, ""}, "type 0x6969"},
        {{0xFF534D42, "cifs"}, "cifs"},
        {{0xFE534D42, "smb3"}, "smb3"},
        {{0x517B, "smbfs"}, "smbfs"},
        {{0x01021997, "9p"}, "9p"},
        {{0x00C36400, "ceph"}, "ceph"},
        {{0x6A656A63, "virtiofs"}, "virtiofs"},
        {{Fuse, "fuse.sshfs"}, "fuse.sshfs"},
        {{Fuse, "fuse.rclone"}, "fuse.rclone"},
        {{Fuse, ""}, "type 0x65735546"},
        {{0x12345678, "newfs"}, "newfs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSystem.name + " " + std::to_string(c.fileSystem.type));
        const std::string why = network_share::NotLocal(c.fileSystem);
        if (c.named.empty()) {
            EXPECT_EQ(why, "");
            continue;
        }
        EXPECT_EQ(why, "on a filesystem not known to be local (" + c.named
                           + "): SQLite's write-ahead log needs every program using the file on one machine; keep the "
                             "records file on a local disk, or let the stations share a PostgreSQL server (--records "
                             "postgresql://...)");
    }
    // The tests' own directory is local, as statfs itself says.
    test::TempDir dir;
    EXPECT_EQ(NetworkShare(dir / "units.db"), "");
}
