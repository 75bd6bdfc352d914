// SPDX-License-Identifier: MIT
#include "SerialLink.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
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
#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace quillmar {

struct PortState {
    int fd = -1;
    termios lineSettings{};
    OpenFailure openFailure = OpenFailure::None;
};

namespace {

using Clock = std::chrono::steady_clock;

OpenFailure FailureFor(int error)
{
    switch (error) {
    case ENOENT: case ENODEV: case ENXIO: case ENOTDIR: return OpenFailure::NotFound;
    case EACCES: case EPERM: case EROFS: return OpenFailure::PermissionDenied;
    case EBUSY: case EWOULDBLOCK: return OpenFailure::Busy;
    case EISDIR: return OpenFailure::NotATerminal;
    default: return OpenFailure::Other;
    }
}

speed_t SpeedFor(long baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    default: return B115200;
    }
}

// Raw binary, 8N1, receiver on, modem status ignored and no flow control of
// either kind: the protocol paces itself by replies, and XON/XOFF or RTS/CTS
// left on by another program would swallow image bytes or stall the run.
void MakeRaw(termios& t)
{
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL
                                        | IXON | IXOFF | IXANY | INPCK);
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

// A USB serial adapter otherwise holds each reply for its latency timer,
// and a run waits for one reply per flash byte. Drivers that do not know
// the request refuse it, which is fine.
void RequestLowLatency(int fd)
{
#if defined(__linux__) && defined(TIOCGSERIAL)
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &serial);
    }
#else
    (void)fd;
#endif
}

// A run stopped by a signal never reaches ClosePort, and a pseudo-terminal
// keeps the exclusive flag after its last close: every later run but root's
// would find the port busy until the far end restarts. So the signals that
// stop a program release the ports first, unless the program handles them.
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> heldPorts[4] = {-1, -1, -1, -1};

void ReleaseAndStop(int signal)
{
    for (std::atomic<int>& held : heldPorts) {
        const int fd = held.exchange(-1);
        if (fd >= 0) ioctl(fd, TIOCNXCL);
    }
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);  // blocked here; its default action follows the return
}

void Hold(int fd)
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int signal : StopSignals) {
            struct sigaction current{};
            if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO)
                || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction release{};
            release.sa_handler = ReleaseAndStop;
            sigemptyset(&release.sa_mask);
            sigaction(signal, &release, nullptr);
        }
    });
    for (std::atomic<int>& held : heldPorts) {
        int none = -1;
        if (held.compare_exchange_strong(none, fd)) return;
    }
}

void Release(int fd)
{
    for (std::atomic<int>& held : heldPorts) {
        int mine = fd;
        held.compare_exchange_strong(mine, -1);
    }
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

SerialLink::SerialLink(int replyTimeoutMs)
    : replyTimeoutMs_(replyTimeoutMs), state_(std::make_unique<PortState>())
{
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

bool SerialLink::OpenPort(const std::string& portName, const std::string& baudText)
{
    ClosePort();
    PortState& s = *state_;
    s.openFailure = OpenFailure::None;

    const std::string path = DevicePathFor(portName);
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        s.openFailure = path.empty() ? OpenFailure::NotFound : FailureFor(errno);
        return false;
    }

    // A file or directory typed into the port field must never be written to.
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || !isatty(fd)) {
        close(fd);
        s.openFailure = OpenFailure::NotATerminal;
        return false;
    }

    // TIOCEXCL alone does not keep out root, so another run could share the
    // port; the advisory lock does. Take it first so that a port held by
    // someone else is left exactly as it was.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        s.openFailure = error == EWOULDBLOCK ? OpenFailure::Busy : FailureFor(error);
        return false;
    }
    ioctl(fd, TIOCEXCL);

    tcgetattr(fd, &s.lineSettings);
    MakeRaw(s.lineSettings);
    if (long baud = SelectedBaudRate(baudText); baud != 0) {
        cfsetispeed(&s.lineSettings, SpeedFor(baud));
        cfsetospeed(&s.lineSettings, SpeedFor(baud));
    }
    tcsetattr(fd, TCSANOW, &s.lineSettings);
    RequestLowLatency(fd);

    Hold(fd);
    s.fd = fd;
    return true;
}

void SerialLink::PulseDtr()
{
    // Fails on a line without modem control (a pseudo-terminal); the device
    // then simply is not reset.
    int dtr = TIOCM_DTR;
    ioctl(state_->fd, TIOCMBIS, &dtr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ioctl(state_->fd, TIOCMBIC, &dtr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

LinkStatus SerialLink::WriteBytes()
{
    const int fd = state_->fd;
    if (fd < 0) return LinkStatus::PortFailed;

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
        int r = poll(&p, 1, MillisecondsLeft(*deadline));
        if (r == 0 && Clock::now() >= *deadline) return LinkStatus::TimedOut;
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return LinkStatus::PortFailed;
    }

    while (tcdrain(fd) != 0) {
        if (errno == EINTR) continue;
        if (errno == EIO || errno == ENXIO || errno == ENODEV) return LinkStatus::PortFailed;
        break;  // a line that cannot report its transmitter state
    }
    return LinkStatus::Ok;
}

ReadResult SerialLink::ReadQueued(unsigned maximum)
{
    const int fd = state_->fd;
    if (fd < 0) return {LinkStatus::PortFailed, 0};
    maximum = std::min(maximum, RxBufferSize);

    const auto deadline = Clock::now() + std::chrono::milliseconds(replyTimeoutMs_);
    for (int timeout = replyTimeoutMs_;; timeout = MillisecondsLeft(deadline)) {
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
        if (queued <= 0) {
            // Nothing yet: sleep in the kernel until the first byte arrives.
            pollfd p{fd, POLLIN, 0};
            int r = poll(&p, 1, timeout);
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
    // Nothing unsent should hold up the close; and a pseudo-terminal keeps
    // the exclusive flag past the close unless it is cleared.
    tcflush(s.fd, TCOFLUSH);
    Release(s.fd);
    ioctl(s.fd, TIOCNXCL);
    close(s.fd);
    s.fd = -1;
}

}  // namespace quillmar
