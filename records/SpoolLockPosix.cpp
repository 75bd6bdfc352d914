// SPDX-License-Identifier: MIT
// The spool's lock on POSIX systems: flock on a file of its own, which names its holder.
#include "SpoolLock.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillmar {

SpoolLock::~SpoolLock()
{
    close(fd_);
}

// flock, not fcntl's locks: those belong to the process and would go with the first descriptor
// on the file it closes. A file of its own, never the spool: SQLite keeps POSIX locks on that.
std::unique_ptr<SpoolLock> SpoolLock::Take(const std::string& path, std::string& holder, std::string& why)
{
    holder.clear();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            char text[32] = {};
            const ssize_t n = pread(fd, text, sizeof text - 1, 0);
            holder = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string("?");
            while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
        } else {
            why = path + ": " + std::strerror(error);
        }
        close(fd);
        return nullptr;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        why = path + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<SpoolLock>(new SpoolLock(fd));
}

}  // namespace quillmar
