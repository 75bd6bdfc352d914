// SPDX-License-Identifier: MIT
// Linux's rate by number: termios2 with BOTHER, for input and output alike.
// Apart from the rest of the link: the kernel's termios2 and <termios.h>
// cannot be included together.
#include "ExactRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace quillmar {

bool SetExactRate(int fd, long rate)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(rate);
    return ioctl(fd, TCSETS2, &t) == 0;
}

bool ExactRatesSettable()
{
    return true;
}

}  // namespace quillmar
