// SPDX-License-Identifier: MIT
// The fake driver: the program's own ioctl, answering for one device and passing on the rest.
#include "FakeDriver.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include <dlfcn.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace quillmar::test {

namespace {

// What the driver keeps; atomics, as the link's signal handler calls ioctl too.
std::atomic<std::uint64_t> device{0};  // st_rdev + 1; 0: none
std::atomic<int> flags{0};
std::atomic<int> closingWait{3000};  // the kernel's default, 30 s in hundredths
std::atomic<unsigned> queries{0};
// UINT_MAX stands for a queue that does not stick.
std::atomic<unsigned> stuckFrom{UINT_MAX};
std::atomic<int> raiseSignal{0};
std::mutex modemLock;
std::vector<FakeDriver::ModemChange> modemChanges;

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction SystemIoctl()
{
    // RTLD_NEXT finds the definition after this program's own, the C library's; a plain call to
    // ioctl here would come back to the one below.
    static const auto real = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

bool IsTheDevice(int fd)
{
    const std::uint64_t armed = device.load();
    struct stat info {};
    // The st_rdev of a regular file or a pipe says nothing, so only character devices are
    // compared.
    return armed != 0 && fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev + 1 == armed;
}

}  // namespace

FakeDriver::FakeDriver(const std::string& devicePath, int serialFlags)
{
    struct stat info {};
    // Asking for the system's ioctl here also looks it up before the device is armed, so later
    // calls find the pointer ready.
    if (stat(devicePath.c_str(), &info) != 0 || !SystemIoctl()) throw std::runtime_error("no device " + devicePath);
    flags = serialFlags;
    closingWait = 3000;
    queries = 0;
    stuckFrom = UINT_MAX;
    raiseSignal = 0;
    {
        std::lock_guard<std::mutex> hold(modemLock);
        modemChanges.clear();
    }
    // Stored last: from here on ioctl answers for the device, and it must find the state above
    // already reset.
    device = info.st_rdev + 1;
}

FakeDriver::~FakeDriver()
{
    // Calls on the device go to the system again; the other values stay until the next constructor
    // resets them.
    device = 0;
}

void FakeDriver::StickTransmitterAt(unsigned query)
{
    stuckFrom = query;
}

void FakeDriver::RaiseBeforeClearingExclusive(int signal)
{
    raiseSignal = signal;
}

int FakeDriver::SerialFlags() const
{
    return flags;
}

int FakeDriver::ClosingWait() const
{
    return closingWait;
}

std::vector<FakeDriver::ModemChange> FakeDriver::ModemChanges() const
{
    std::lock_guard<std::mutex> hold(modemLock);
    return modemChanges;
}

}  // namespace quillmar::test

using namespace quillmar::test;

// Takes the place of the C library's ioctl for this program alone.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);

    if (IsTheDevice(fd)) {
        switch (request) {
        case TIOCGSERIAL: {
            auto* serial = static_cast<serial_struct*>(arg);
            *serial = {};
            serial->flags = flags;
            serial->closing_wait = static_cast<unsigned short>(closingWait);
            return 0;
        }
        case TIOCSSERIAL: {
            const auto* serial = static_cast<const serial_struct*>(arg);
            flags = serial->flags;
            closingWait = serial->closing_wait;
            return 0;
        }
        // The count before this look is compared: after StickTransmitterAt(2), looks 0 and 1
        // report an empty queue, look 2 and later ones a byte left in it.
        case TIOCOUTQ: *static_cast<int*>(arg) = queries++ >= stuckFrom ? 1 : 0; return 0;
        case TIOCNXCL:
            // The exchange takes the signal out before it is raised, so it comes once even if its
            // handler clears the flag too. raise returns after the handler has run, and the break
            // then passes the clearing on to the system.
            if (const int signal = raiseSignal.exchange(0)) raise(signal);
            break;
        case TIOCMBIS:
        case TIOCMBIC: {
            std::lock_guard<std::mutex> hold(modemLock);
            // The change is kept with its time and answered here; the pty itself does not hear of
            // it.
            modemChanges.push_back(
                {request == TIOCMBIS, *static_cast<const int*>(arg), std::chrono::steady_clock::now()});
            return 0;
        }
        default: break;
        }
    }
    return SystemIoctl()(fd, request, arg);
}
