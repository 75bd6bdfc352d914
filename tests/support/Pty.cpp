// SPDX-License-Identifier: MIT
#include "Pty.h"

#include <stdexcept>

#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <unistd.h>

namespace quillmar::test {

Pty::Pty()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    slavePath_ = ptsname(master_);
}

Pty::~Pty()
{
    CloseMaster();
}

void Pty::CloseMaster()
{
    if (master_ >= 0) close(master_);
    master_ = -1;
}

ExclusiveHolder::ExclusiveHolder(const std::string& path)
{
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || ioctl(fd_, TIOCEXCL) != 0) throw std::runtime_error("cannot hold " + path);
}

ExclusiveHolder::~ExclusiveHolder()
{
    ioctl(fd_, TIOCNXCL);
    close(fd_);
}

int ExclusiveHolder::Flag() const
{
    int exclusive = -1;
    ioctl(fd_, TIOCGEXCL, &exclusive);
    return exclusive;
}

int ExclusiveFlag(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY ? 1 : -1;
    int exclusive = -1;
    ioctl(fd, TIOCGEXCL, &exclusive);
    close(fd);
    return exclusive;
}

}  // namespace quillmar::test
