// SPDX-License-Identifier: MIT
// Linux's judgement of a filesystem for a records file, apart from statfs so that tests can give theirs.
#pragma once

#include <cstdint>
#include <string>

namespace quillmar::network_share {

// What Linux says of the filesystem a directory is on.
struct FileSystem {
    std::int64_t type = 0;  // statfs's f_type
    std::string name;       // the mount table's type for it ("ext4", "nfs4", "fuse.sshfs"); may be empty
};

// Why a records file cannot be kept on it, naming it, when it is not known to be local; empty
// when it is. A FUSE filesystem is known by its name, as statfs calls every one alike.
std::string NotLocal(const FileSystem& fileSystem);

}  // namespace quillmar::network_share
