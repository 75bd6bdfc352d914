// SPDX-License-Identifier: MIT
// The POSIX link: a terminal judged before it opens, locked, raw, every wait bounded by poll.
#include "SerialLink.h"

#include "DriverFlags.h"
#include "ExactRate.h"
#include "LatencyTimer.h"
#include "PortHolders.h"
#include "TerminalDevice.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace quillmar {

struct PortState {
    int fd = -1;
    termios lineSettings{};
    OpenFailure openFailure = OpenFailure::None;
    DeviceTables tables;
    // What this link changed and must undo, and only that.
    bool exclusiveSet = false;
    bool lowLatencySet = false;
    std::optional<unsigned> latencyTimerMs;
    int heldSlot = -1;
    std::chrono::microseconds characterTime{1000};
};

namespace {

using Clock = std::chrono::steady_clock;

OpenFailure FailureFor(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR: return OpenFailure::NotFound;
    case EACCES:
    case EPERM:
    case EROFS: return OpenFailure::PermissionDenied;
    case EBUSY:
    case EWOULDBLOCK: return OpenFailure::Busy;
    case EISDIR: return OpenFailure::NotATerminal;
    default: return OpenFailure::Other;
    }
}

struct Speed {
    long baud;
    speed_t code;
};
constexpr Speed Speeds[] = {
    {1200, B1200},       {2400, B2400},   {4800, B4800},   {9600, B9600},
    {19200, B19200},     {38400, B38400}, {57600, B57600}, {115200, B115200},
#if defined(B230400)
    {230400, B230400},
#endif
#if defined(B460800)
    {460800, B460800},
#endif
#if defined(B500000)
    {500000, B500000},
#endif
#if defined(B921600)
    {921600, B921600},
#endif
#if defined(B1000000)
    {1000000, B1000000},
#endif
};

std::optional<speed_t> SpeedFor(long baud)
{
    for (const Speed& s : Speeds) {
        if (s.baud == baud) return s.code;
    }
    return std::nullopt;
}

}  // namespace

bool LinkSetsRate(long rate)
{
    return SpeedFor(rate).has_value() || ExactRatesSettable();
}

namespace {

// How long one 10-bit character takes on the line; a rate outside the table
// (the port kept its own) gets a millisecond, which is only a poll interval.
std::chrono::microseconds CharacterTime(long baud)
{
    return std::chrono::microseconds(std::max(1L, 10'000'000 / baud));
}

std::chrono::microseconds CharacterTime(const termios& t)
{
    for (const Speed& s : Speeds) {
        if (s.code == cfgetospeed(&t)) return CharacterTime(s.baud);
    }
    return std::chrono::milliseconds(1);
}

// Raw binary, 8N1, receiver on, modem status ignored and no flow control of
// either kind: the protocol paces itself by replies, and XON/XOFF or RTS/CTS
// left on by another program would swallow image bytes or stall the run.
void MakeRaw(termios& t)
{
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY
                                        | INPCK);
#if defined(IUCLC)
    t.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
#if defined(CRTSCTS)
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// Set by another program. Root opens a port past it, and clearing it at
// the close would leave that program's port unprotected.
bool IsExclusive([[maybe_unused]] int fd)
{
    int exclusive = 0;
#if defined(TIOCGEXCL)
    if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) exclusive = 0;
#endif
    return exclusive != 0;
}

// A program that merely has a device open (cat, a serial monitor,
// ModemManager probing a new ACM device) takes no lock and sets no flag,
// yet takes the device's replies. Other users' processes are seen by root only.
bool HeldByAnotherProcess(const std::string& path)
{
    for (const ProcessInfo& p : ProcessesHolding(path)) {
        if (p.pid != getpid()) return true;
    }
    return false;
}

int PollSlice(int timeoutMs, bool stoppable)
{
    return stoppable ? std::min(timeoutMs, StopCheckMs) : timeoutMs;
}

// tcdrain alone waits for ever on an adapter that stopped sending (a
// wedged USB adapter, an ACM device that refuses data once DTR dropped),
// and no signal ends it. So the queue is watched, for no longer than a
// reply may take, and tcdrain is left only the last character's time.
LinkStatus DrainOutput(const Link& link, int fd, std::chrono::microseconds characterTime, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (link.StopRequested()) return LinkStatus::Interrupted;
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0) {
            if (errno == EIO || errno == ENXIO || errno == ENODEV) return LinkStatus::PortFailed;
            break;  // a line that cannot tell: tcdrain alone
        }
        if (queued <= 0) break;
        if (Clock::now() >= deadline) return LinkStatus::PortFailed;
        std::this_thread::sleep_for(characterTime);
    }
    if (tcdrain(fd) != 0 && (errno == EIO || errno == ENXIO || errno == ENODEV)) return LinkStatus::PortFailed;
    return LinkStatus::Ok;
}

// A run stopped by a signal never reaches ClosePort, and a pseudo-terminal
// keeps the exclusive flag after its last close: every later run would find
// the port busy until the far end clears it. So the signals that stop a
// program release the ports first, unless the program handles them.
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};

// One slot per port whose flag a link set, holding its descriptor + 1 (0 is
// free): a program driving many boards holds many at once. Lock-free
// atomics are all a signal handler may touch.
constexpr std::size_t HeldPortSlots = 1024;
std::atomic<int> heldPorts[HeldPortSlots];
static_assert(std::atomic<int>::is_always_lock_free);

void ReleaseAndStop(int signal)
{
    for (std::atomic<int>& held : heldPorts) {
        const int fd = held.exchange(0) - 1;
        if (fd >= 0) ioctl(fd, TIOCNXCL);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);  // blocked here; its default action follows the return
}

int Hold(int fd)
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int signal : StopSignals) {
            struct sigaction current {};
            if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO)
                || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction release {};
            release.sa_handler = ReleaseAndStop;
            sigemptyset(&release.sa_mask);
            sigaction(signal, &release, nullptr);
        }
    });
    for (std::size_t slot = 0; slot < HeldPortSlots; ++slot) {
        int none = 0;
        if (heldPorts[slot].compare_exchange_strong(none, fd + 1)) return static_cast<int>(slot);
    }
    return -1;  // more ports than slots: these few are not released by a signal
}

void Release(int slot)
{
    if (slot >= 0) heldPorts[slot].store(0);
}

bool IsPortGone(int error)
{
    return error != EINTR && error != EAGAIN && error != EWOULDBLOCK;
}

int MillisecondsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

SerialLink::SerialLink(int replyTimeoutMs) : replyTimeoutMs_(replyTimeoutMs), state_(std::make_unique<PortState>()) {}

SerialLink::SerialLink(int replyTimeoutMs, const DeviceTables& tables) : SerialLink(replyTimeoutMs)
{
    state_->tables = tables;
}

SerialLink::~SerialLink()
{
    ClosePort();
}

bool SerialLink::IsOpen() const
{
    return state_->fd >= 0;
}

OpenFailure SerialLink::LastOpenFailure() const
{
    return state_->openFailure;
}

bool SerialLink::OpenPort(const std::string& portName, long rate)
{
    ClosePort();
    PortState& s = *state_;
    s.openFailure = OpenFailure::None;
    auto refuse = [&s](OpenFailure failure, int fd = -1) {
        if (fd >= 0) close(fd);
        s.openFailure = failure;
        return false;
    };

    const std::string path = DevicePathFor(portName);
    if (path.empty()) return refuse(OpenFailure::NotFound);

    // Opening is itself an act on many devices (a watchdog arms), so the
    // node the path leads to is judged before anything opens it.
    struct stat node {};
    if (stat(path.c_str(), &node) != 0) return refuse(FailureFor(errno));
    if (!S_ISCHR(node.st_mode)) return refuse(OpenFailure::NotATerminal);
    const TerminalKind kind = KindOfTerminal(node.st_rdev, s.tables);
    if (kind == TerminalKind::None) return refuse(OpenFailure::NotATerminal);
    // The kernel writes its messages there and a login prompt may listen:
    // the device would take both for commands.
    if (IsKernelConsole(node.st_rdev, s.tables)) return refuse(OpenFailure::Console);

    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(FailureFor(errno));
    // The node judged, not one put in its place since; and a terminal,
    // which is all a system that cannot judge a node before opening it
    // (TerminalDevice.h) has to go by.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != node.st_rdev || !isatty(fd)
        || tcgetattr(fd, &s.lineSettings) != 0)
        return refuse(OpenFailure::NotATerminal, fd);

    // TIOCEXCL alone does not keep out root, so another run could share the
    // port; the advisory lock does. Taken first, so that a port held by
    // someone else is left exactly as it was.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        return refuse(error == EWOULDBLOCK ? OpenFailure::Busy : FailureFor(error), fd);
    }
    if (IsExclusive(fd)) return refuse(OpenFailure::Busy, fd);
    // A pseudo-terminal is exempt: the program serving it keeps its own
    // end open beside the run.
    if (kind == TerminalKind::Device && HeldByAnotherProcess(path)) return refuse(OpenFailure::Busy, fd);
    s.exclusiveSet = ioctl(fd, TIOCEXCL) == 0;

    MakeRaw(s.lineSettings);
    const std::optional<speed_t> speed = SpeedFor(rate);
    if (speed) {
        cfsetispeed(&s.lineSettings, *speed);
        cfsetospeed(&s.lineSettings, *speed);
    }
    // Asked for a rate, the port must take it; with none it keeps its own.
    if (tcsetattr(fd, TCSANOW, &s.lineSettings) != 0 && rate != 0) return refuse(OpenFailure::RateRefused, fd);
    if (rate != 0 && !speed && !SetExactRate(fd, rate)) return refuse(OpenFailure::RateRefused, fd);
    s.characterTime = rate != 0 ? CharacterTime(rate) : CharacterTime(s.lineSettings);
    s.lowLatencySet = RequestLowLatency(fd);

    s.heldSlot = s.exclusiveSet ? Hold(fd) : -1;
    s.fd = fd;
    s.latencyTimerMs = LatencyTimerOf(path, s.tables.sys + "/class/tty");
    if (opened_) opened_();
    return true;
}

std::optional<unsigned> SerialLink::LatencyTimerMs() const
{
    return state_->latencyTimerMs;
}

void SerialLink::SetModemLines(ModemLines lines, bool asserted)
{
    int mask = (Has(lines, ModemLines::Dtr) ? TIOCM_DTR : 0) | (Has(lines, ModemLines::Rts) ? TIOCM_RTS : 0);
    if (mask == 0) return;
    ioctl(state_->fd, asserted ? TIOCMBIS : TIOCMBIC, &mask);
}

// The steady clock's sleep is all POSIX needs; Windows has its own.
LinkStatus SerialLink::Wait(int ms)
{
    return Link::Wait(ms);
}

LinkStatus SerialLink::WriteBytes()
{
    const int fd = state_->fd;
    if (fd < 0) return LinkStatus::PortFailed;
    if (StopRequested()) return LinkStatus::Interrupted;

    // Only a full output queue needs one; a byte a time rarely finds it.
    std::optional<Clock::time_point> deadline;
    for (;;) {
        ssize_t n = write(fd, &TxSlot, 1);
        if (n == 1) break;
        if (n < 0 && IsPortGone(errno)) return LinkStatus::PortFailed;
        if (n < 0 && errno == EINTR) continue;
        // The output queue is full: wait for room, but not for ever.
        if (!deadline) deadline = Clock::now() + std::chrono::milliseconds(replyTimeoutMs_);
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, PollSlice(MillisecondsLeft(*deadline), HasStopRequest()));
        if (StopRequested()) return LinkStatus::Interrupted;
        if (r == 0 && Clock::now() >= *deadline) return LinkStatus::TimedOut;
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return LinkStatus::PortFailed;
    }

    return DrainOutput(*this, fd, state_->characterTime, replyTimeoutMs_);
}

ReadResult SerialLink::ReadQueued(unsigned maximum)
{
    const int fd = state_->fd;
    if (fd < 0) return {LinkStatus::PortFailed, 0};
    maximum = std::min(maximum, RxBufferSize);
    if (maximum == 0) return {LinkStatus::Ok, 0};  // read(2) would say 0, as it does at a hang-up

    const auto deadline = Clock::now() + std::chrono::milliseconds(replyTimeoutMs_);
    for (int timeout = replyTimeoutMs_;; timeout = MillisecondsLeft(deadline)) {
        if (StopRequested()) return {LinkStatus::Interrupted, 0};
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
        if (queued <= 0) {
            // Nothing yet: sleep in the kernel until the first byte arrives.
            pollfd p{fd, POLLIN, 0};
            int r = poll(&p, 1, PollSlice(timeout, HasStopRequest()));
            if (r < 0) {
                if (errno == EINTR) continue;
                return {LinkStatus::PortFailed, 0};
            }
            if (r == 0) {
                if (Clock::now() < deadline) continue;
                return {LinkStatus::TimedOut, 0};
            }
            if (!(p.revents & POLLIN)) return {LinkStatus::PortFailed, 0};
            // The read does not block: it takes what has come, up to the maximum.
            queued = static_cast<int>(maximum);
        }

        ssize_t n = read(fd, RxBuffer.data(), std::min(static_cast<unsigned>(queued), maximum));
        if (n > 0) return {LinkStatus::Ok, static_cast<unsigned>(n)};
        if (n == 0 || IsPortGone(errno)) return {LinkStatus::PortFailed, 0};
        if (MillisecondsLeft(deadline) == 0) return {LinkStatus::TimedOut, 0};
    }
}

void SerialLink::DiscardQueued()
{
    if (state_->fd >= 0) tcflush(state_->fd, TCIFLUSH);
}

void SerialLink::ClosePort()
{
    PortState& s = *state_;
    if (s.fd < 0) return;
    // Nothing unsent may hold up the close.
    tcflush(s.fd, TCOFLUSH);
    if (int queued = 0; ioctl(s.fd, TIOCOUTQ, &queued) == 0 && queued > 0) SkipCloseWait(s.fd);
    if (s.lowLatencySet) ClearLowLatency(s.fd);
    // A pseudo-terminal keeps the exclusive flag past the close. Cleared
    // while the signal handler still knows the port, so that no signal
    // between the two can leave it set.
    if (s.exclusiveSet) ioctl(s.fd, TIOCNXCL);
    Release(s.heldSlot);
    close(s.fd);
    s.fd = -1;
    s.exclusiveSet = s.lowLatencySet = false;
    s.heldSlot = -1;
}

}  // namespace quillmar
