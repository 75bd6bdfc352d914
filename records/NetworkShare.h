// SPDX-License-Identifier: MIT
// Why a records file is refused on a network share, and Linux's judgement of a filesystem for one.
#pragma once

#include <cstdint>
#include <string>

namespace quillmar::network_share {

// What every system says after naming the share, so that the advice reads alike everywhere.
inline constexpr const char* Advice =
    "SQLite's write-ahead log needs every program using the file on one machine; keep the records file on a local "
    "disk, or let the stations share a PostgreSQL server (--records postgresql://...)";

// What Linux says of the filesystem a directory is on, apart from statfs so that tests can give theirs.
struct FileSystem {
    std::int64_t type = 0;  // statfs's f_type
    std::string name;       // the mount table's type for it ("ext4", "nfs4", "fuse.sshfs"); may be empty
};

// Why a records file cannot be kept on it, naming it, when it is not known to be local; empty
// when it is. A FUSE filesystem is known by its name, as statfs calls every one alike.
std::string NotLocal(const FileSystem& fileSystem);

}  // namespace quillmar::network_share
