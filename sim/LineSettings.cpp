// SPDX-License-Identifier: MIT
// The simulator's view of a client's line settings, read through the pty's master.
// The kernel's own termios2, for the rate as a number: <termios.h> knows only
// the B constants, and cannot be included beside it.
#include "LineSettings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace quillmar::sim {

std::optional<LineSettings> ReadLineSettings(int master)
{
    termios2 t{};
    if (ioctl(master, TCGETS2, &t) != 0) return std::nullopt;
    LineSettings line;
    line.rate = static_cast<long>(t.c_ospeed);
    switch (t.c_cflag & CSIZE) {
    case CS5: line.dataBits = 5; break;
    case CS6: line.dataBits = 6; break;
    case CS7: line.dataBits = 7; break;
    default: line.dataBits = 8; break;
    }
    line.parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return line;
}

std::string Describe(const LineSettings& line)
{
    return std::to_string(line.rate) + " " + std::to_string(line.dataBits) + line.parity
        + std::to_string(line.stopBits);
}

}  // namespace quillmar::sim
