// SPDX-License-Identifier: MIT
#include "Pty.h"

#include <stdexcept>

#include <fcntl.h>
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

}  // namespace quillmar::test
