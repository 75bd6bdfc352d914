// SPDX-License-Identifier: MIT
// A station's hold on its spool: a lock file of its own beside it, locked, the holder's pid in it.
#pragma once

#include <memory>
#include <string>

namespace quillmar {

// Held for as long as the object lives; the lock file stays when it is let go.
class SpoolLock {
public:
    ~SpoolLock();
    SpoolLock(const SpoolLock&) = delete;
    SpoolLock& operator=(const SpoolLock&) = delete;

    // Locks `path` (created when missing) and writes this process's id into it. nullptr when
    // it cannot: `holder` is the pid of the process that has it, or empty, with `why`, when
    // the file itself could not be had.
    static std::unique_ptr<SpoolLock> Take(const std::string& path, std::string& holder, std::string& why);

private:
    explicit SpoolLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace quillmar
