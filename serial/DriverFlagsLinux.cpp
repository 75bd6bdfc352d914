// SPDX-License-Identifier: MIT
// Linux's driver settings through serial_struct: the low-latency flag and the closing wait.
#include "DriverFlags.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace quillmar {

namespace {

// Reads the driver's settings, lets `change` edit them and writes the whole struct back, so the
// fields it leaves alone keep their values. When `change` returns false, nothing is written.
template <typename Change>
bool ChangeSerialSettings(int fd, Change change)
{
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || !change(serial)) return false;
    return ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

}  // namespace

bool RequestLowLatency(int fd)
{
    return ChangeSerialSettings(fd, [](serial_struct& s) {
        // A flag that was already set is not this program's to clear: false tells the caller so.
        if (s.flags & ASYNC_LOW_LATENCY) return false;
        s.flags |= ASYNC_LOW_LATENCY;
        return true;
    });
}

void ClearLowLatency(int fd)
{
    ChangeSerialSettings(fd, [](serial_struct& s) {
        s.flags &= ~ASYNC_LOW_LATENCY;
        return true;
    });
}

void SkipCloseWait(int fd)
{
    ChangeSerialSettings(fd, [](serial_struct& s) {
        s.closing_wait = ASYNC_CLOSING_WAIT_NONE;
        return true;
    });
}

}  // namespace quillmar
