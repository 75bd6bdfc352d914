// SPDX-License-Identifier: MIT
// The Win32 link: overlapped I/O on a COM port, every wait bounded and a stop seen within a timer step.
#include "SerialLink.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <windows.h>
#include <timeapi.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace quillmar {

namespace {

// One overlapped call's record and the memory its driver writes into. The
// driver owns them until it ends the call, so a call a driver never gives
// back keeps them for good (parked), as ReadFile's documentation asks.
struct Io {
    Io() : done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Io()
    {
        if (done) CloseHandle(done);
    }
    Io(const Io&) = delete;
    Io& operator=(const Io&) = delete;

    OVERLAPPED overlapped{};
    HANDLE done;       // signalled when the call ends
    DWORD events = 0;  // what ended a WaitCommEvent
    std::uint8_t tx = 0;
    std::array<std::uint8_t, RxBufferSize> rx{};
};

}  // namespace

struct PortState {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB lineSettings{};
    OpenFailure openFailure = OpenFailure::None;
    LONGLONG characterTime = 10'000;  // in 100 ns steps
    // One call is under way at a time. Gone once a driver kept one past its
    // cancel: the port has failed then.
    std::unique_ptr<Io> io;
    // How a byte's departure is learnt: the EV_TXEMPTY event, or the output
    // count where the driver refuses the event or keeps missing it.
    bool watchOutputCount = false;
    unsigned missedEvents = 0;
    // The count's pauses. The timer is made, and the system timer's period
    // raised, at most once while the port is open.
    HANDLE pauseTimer = nullptr;
    bool timerMade = false;
    bool periodRaised = false;
};

namespace {

// How long one ReadFile may wait for a first byte. Between two waits the
// queue is asked again, which is what notices a port that went away.
constexpr DWORD ReadSliceMs = 50;
// Every wait is cut into slices of this, after each of which the stop
// request is looked at: a wait of 1 ms ends on the system timer's next
// step, so a stop is seen within one step of the timer in effect.
constexpr DWORD StopSliceMs = 1;
// How long a cancelled call may take to end. Drivers end one at once, USB
// ones within a few frames; one that keeps it longer never will.
constexpr LONGLONG CancelMs = 500;
// The event's misses after which a port's output count is watched instead.
constexpr unsigned MissesToLearn = 3;
constexpr LONGLONG PerMs = 10'000;
constexpr LONGLONG UsbFrame = PerMs;

// The link's deadlines, in 100 ns steps, from the performance counter,
// whose resolution is not the system timer's.
LONGLONG Now()
{
    LARGE_INTEGER count{}, frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    if (frequency.QuadPart <= 0) return 0;
    return count.QuadPart / frequency.QuadPart * 10'000'000
        + count.QuadPart % frequency.QuadPart * 10'000'000 / frequency.QuadPart;
}

OpenFailure FailureFor(DWORD error, const std::string& path)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_DEV_NOT_EXIST: return OpenFailure::NotFound;
    case ERROR_ACCESS_DENIED: {
        // What Windows says for a port another program holds, and also for
        // a directory, which CreateFile opens only for backup programs.
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return OpenFailure::NotATerminal;
        return OpenFailure::Busy;
    }
    case ERROR_SHARING_VIOLATION: return OpenFailure::Busy;
    default: return OpenFailure::Other;
    }
}

// Binary, 8N1 and no flow control or character handling of any kind: the
// protocol paces itself by replies, and XON/XOFF, CTS or DSR flow control
// left on by another program would swallow image bytes or stall the run; so
// would dropping NUL bytes or ignoring input while DSR is low.
void MakeRaw(DCB& dcb)
{
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.ByteSize = 8;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // Hand-shaking lines would also refuse the DTR pulse.
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) dcb.fDtrControl = DTR_CONTROL_ENABLE;
    if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE)
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
}

// Whatever time-outs another program left would decide how long a read or
// a write may block. These make a read return what is queued at once, or
// wait one slice for a first byte; a write gives up after the reply
// time-out when the line never takes the byte.
bool SetTimeouts(HANDLE handle, int replyTimeoutMs)
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = ReadSliceMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(replyTimeoutMs);
    return SetCommTimeouts(handle, &timeouts) != FALSE;
}

// Asks for the queues: fails only when the port itself is gone. Also
// clears a pending line error, which would otherwise hold up every read.
bool Queues(HANDLE handle, COMSTAT& status)
{
    DWORD errors = 0;
    status = COMSTAT{};
    return ClearCommError(handle, &errors, &status) != FALSE;
}

bool PortStillThere(HANDLE handle)
{
    COMSTAT status;
    return Queues(handle, status);
}

// One 10-bit character on the line; a port without a rate gets 1 ms.
LONGLONG CharacterTime(DWORD baud)
{
    return baud > 0 ? std::max<LONGLONG>(1, 100'000'000 / baud) : PerMs;
}

// How long the EV_TXEMPTY event may take once the write has ended: the
// byte's character and one more, a USB frame for the adapter to report it
// and one to spare, and a margin. Not the reply time-out: a driver that
// takes the wait and never ends it would cost that for every byte.
LONGLONG EventBudget(const PortState& s)
{
    return 2 * s.characterTime + 2 * UsbFrame + 2 * PerMs;
}

enum class Ending {
    Done,
    Failed,
    TimedOut,
    Stopped,
    Lost,  // the driver kept the call past its cancel: the port has failed
};

// Calls a driver never ended, with what they may still write into. One is
// freed once it has ended after all; the list itself never is, as a driver
// may end one while the program exits.
void Park(std::unique_ptr<Io> io)
{
    static std::mutex lock;
    static auto* parked = new std::vector<std::unique_ptr<Io>>;
    const std::lock_guard<std::mutex> guard(lock);
    std::erase_if(*parked, [](const std::unique_ptr<Io>& p) { return HasOverlappedIoCompleted(&p->overlapped); });
    parked->push_back(std::move(io));
}

// Ends a call early. What it did before the cancel took hold counts: the
// bytes a read moved, an event that came. A driver that does not let go of
// it within CancelMs, or before a stop request, keeps it parked.
Ending Abandon(const Link& link, PortState& s, DWORD& count, Ending why)
{
    CancelIoEx(s.handle, &s.io->overlapped);
    const LONGLONG deadline = Now() + CancelMs * PerMs;
    for (;;) {
        if (GetOverlappedResultEx(s.handle, &s.io->overlapped, &count, StopSliceMs, FALSE)) return Ending::Done;
        const DWORD error = GetLastError();
        if (error != WAIT_TIMEOUT && error != ERROR_IO_INCOMPLETE) return why;
        if (link.StopRequested() || Now() >= deadline) {
            count = 0;
            Park(std::move(s.io));
            return link.StopRequested() ? Ending::Stopped : Ending::Lost;
        }
    }
}

// Sees a call through to its end, its deadline or a stop request. Its end
// is its event, so only the deadline and the stop request depend on how
// finely the system counts time.
Ending Finish(const Link& link, PortState& s, DWORD& count, LONGLONG deadline)
{
    for (;;) {
        const DWORD slice = Now() >= deadline || link.StopRequested() ? 0 : StopSliceMs;
        if (GetOverlappedResultEx(s.handle, &s.io->overlapped, &count, slice, FALSE)) return Ending::Done;
        const DWORD error = GetLastError();
        if (error != WAIT_TIMEOUT && error != ERROR_IO_INCOMPLETE) return Ending::Failed;
        if (link.StopRequested()) return Abandon(link, s, count, Ending::Stopped);
        if (Now() >= deadline) return Abandon(link, s, count, Ending::TimedOut);
    }
}

// Starts an overlapped call on the port's record (`start` returns its
// BOOL) and sees it through; `count` is what it moved.
template <typename Start>
Ending Overlapped(const Link& link, PortState& s, DWORD& count, LONGLONG deadline, Start start)
{
    Io& io = *s.io;
    ResetEvent(io.done);
    io.overlapped = OVERLAPPED{};
    io.overlapped.hEvent = io.done;
    count = 0;
    if (!start(io) && GetLastError() != ERROR_IO_PENDING) return Ending::Failed;
    return Finish(link, s, count, deadline);
}

// A pause of at most a few milliseconds: a high-resolution timer where
// Windows has one, else an ordinary one with the system timer at 1 ms for
// as long as the port is open, never a wait in the timer's 15.6 ms steps
// where that can be helped.
void Pause(PortState& s, LONGLONG length)
{
    if (!s.timerMade) {
        s.timerMade = true;
        s.pauseTimer =
            CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (!s.pauseTimer) {
            s.periodRaised = timeBeginPeriod(1) == TIMERR_NOERROR;
            s.pauseTimer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        }
    }
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<LONGLONG>(length, 1);  // relative
    if (s.pauseTimer && SetWaitableTimer(s.pauseTimer, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(s.pauseTimer, static_cast<DWORD>(length / PerMs) + StopSliceMs);
        return;
    }
    // No timer at all: one step of the system timer.
    Sleep(StopSliceMs);
}

// The byte has been written; this waits until it has left, for no longer
// than a reply may take. The EV_TXEMPTY event says so where the driver
// gives it; where it does not within its budget, the output count is
// watched for the rest of the time, a few times a character, and a port
// whose driver keeps missing the event has its count watched from then on
// (`learnt` is told). Wine refuses the event unless the handle is
// overlapped, and then gives it as soon as the kernel's TIOCOUTQ is 0.
LinkStatus AwaitDeparture(const Link& link, PortState& s, LONGLONG deadline, const std::function<void()>& learnt)
{
    if (!s.watchOutputCount) {
        DWORD count = 0;
        const Ending ending = Overlapped(link, s, count, std::min(deadline, Now() + EventBudget(s)),
                                         [&](Io& io) { return WaitCommEvent(s.handle, &io.events, &io.overlapped); });
        if (ending == Ending::Stopped) return LinkStatus::Interrupted;
        if (ending == Ending::Lost) return LinkStatus::PortFailed;
        if (ending == Ending::Done && (s.io->events & EV_TXEMPTY)) return LinkStatus::Ok;
        COMSTAT status;
        if (!Queues(s.handle, status)) return LinkStatus::PortFailed;
        if (ending == Ending::Failed) {
            // Refused: the count it is, from now on.
            s.watchOutputCount = true;
        } else if (ending == Ending::TimedOut && status.cbOutQue == 0 && ++s.missedEvents == MissesToLearn) {
            // Gone, and not said: a driver that takes the wait and misses
            // the event, or never ends it.
            s.watchOutputCount = true;
            if (learnt) learnt();
        }
        if (status.cbOutQue == 0) return LinkStatus::Ok;
    }
    const LONGLONG pause = std::clamp<LONGLONG>(s.characterTime / 4, 500, StopSliceMs * PerMs);
    for (;;) {
        if (link.StopRequested()) return LinkStatus::Interrupted;
        COMSTAT status;
        if (!Queues(s.handle, status)) return LinkStatus::PortFailed;
        if (status.cbOutQue == 0) return LinkStatus::Ok;
        if (Now() >= deadline) return LinkStatus::PortFailed;
        Pause(s, std::min(pause, deadline - Now()));
    }
}

}  // namespace

SerialLink::SerialLink(int replyTimeoutMs) : replyTimeoutMs_(replyTimeoutMs), state_(std::make_unique<PortState>()) {}

SerialLink::~SerialLink()
{
    ClosePort();
}

bool SerialLink::IsOpen() const
{
    return state_->handle != INVALID_HANDLE_VALUE;
}

OpenFailure SerialLink::LastOpenFailure() const
{
    return state_->openFailure;
}

// The DCB takes any rate; a driver that cannot set one refuses it at open.
bool LinkSetsRate(long)
{
    return true;
}

bool SerialLink::OpenPort(const std::string& portName, long rate)
{
    ClosePort();
    PortState& s = *state_;
    s.openFailure = OpenFailure::None;

    const std::string path = DevicePathFor(portName);
    if (path.empty()) {
        s.openFailure = OpenFailure::NotFound;
        return false;
    }
    // Share mode 0: no other program may have the port while a run does.
    // Overlapped, so that every wait on the line is bounded and a stop
    // request ends it.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        s.openFailure = FailureFor(GetLastError(), path);
        return false;
    }
    const auto refuse = [&](OpenFailure why) {
        CloseHandle(handle);
        s.io.reset();
        s.openFailure = why;
        return false;
    };

    // A file or another device typed into the port field must never be
    // written to: only what answers as a serial port is kept.
    s.lineSettings = DCB{};
    s.lineSettings.DCBlength = sizeof(DCB);
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &s.lineSettings))
        return refuse(OpenFailure::NotATerminal);
    s.io = std::make_unique<Io>();
    if (!s.io->done) return refuse(OpenFailure::Other);

    SetupComm(handle, RxBufferSize, RxBufferSize);
    MakeRaw(s.lineSettings);
    const DWORD ownRate = s.lineSettings.BaudRate;
    // The DCB takes any rate; the driver says whether it can.
    if (rate != 0) s.lineSettings.BaudRate = static_cast<DWORD>(rate);
    // A port left with flow control or the wrong time-outs would stall or
    // end every read by a cancel: one that refuses them is not used.
    if (!SetCommState(handle, &s.lineSettings)) {
        // The same settings at the port's own rate tell whether it was the rate.
        DCB own = s.lineSettings;
        own.BaudRate = ownRate;
        return refuse(ownRate != s.lineSettings.BaudRate && SetCommState(handle, &own) ? OpenFailure::RateRefused
                                                                                       : OpenFailure::SettingsRefused);
    }
    if (!SetTimeouts(handle, replyTimeoutMs_)) return refuse(OpenFailure::SettingsRefused);
    s.characterTime = CharacterTime(s.lineSettings.BaudRate);
    s.watchOutputCount = false;
    s.missedEvents = 0;

    s.handle = handle;
    if (opened_) opened_();
    return true;
}

// Windows keeps it with the device (PortDiscovery), not with the handle.
std::optional<unsigned> SerialLink::LatencyTimerMs() const
{
    return std::nullopt;
}

void SerialLink::SetModemLines(ModemLines lines, bool asserted)
{
    // Fails on a line without modem control (wine's view of a
    // pseudo-terminal); the device then simply is not reset.
    if (Has(lines, ModemLines::Dtr)) EscapeCommFunction(state_->handle, asserted ? SETDTR : CLRDTR);
    if (Has(lines, ModemLines::Rts)) EscapeCommFunction(state_->handle, asserted ? SETRTS : CLRRTS);
}

// The reset's waits, on the pause timer a slice at a time: to the
// performance counter's end, and a stop request seen within a slice.
LinkStatus SerialLink::Wait(int ms)
{
    PortState& s = *state_;
    const LONGLONG end = Now() + ms * PerMs;
    for (LONGLONG left = end - Now(); left > 0; left = end - Now()) {
        if (StopRequested()) return LinkStatus::Interrupted;
        Pause(s, std::min<LONGLONG>(left, StopSliceMs * PerMs));
    }
    return StopRequested() ? LinkStatus::Interrupted : LinkStatus::Ok;
}

LinkStatus SerialLink::WriteBytes()
{
    PortState& s = *state_;
    if (s.handle == INVALID_HANDLE_VALUE || !s.io) return LinkStatus::PortFailed;
    if (StopRequested()) return LinkStatus::Interrupted;
    const LONGLONG deadline = Now() + replyTimeoutMs_ * PerMs;

    // Chosen before the write, so that a queue that empties before the
    // wait starts is still an event to it.
    if (!s.watchOutputCount) SetCommMask(s.handle, EV_TXEMPTY);
    // A write pends until the adapter takes the byte (the next USB frame).
    // One the line has not taken within the reply time-out (the port's
    // write time-out, or the link's own where a driver ignores it) is a
    // transmitter that stopped: the port has failed.
    s.io->tx = TxSlot;
    DWORD written = 0;
    const Ending ending = Overlapped(*this, s, written, deadline,
                                     [&](Io& io) { return WriteFile(s.handle, &io.tx, 1, nullptr, &io.overlapped); });
    if (ending == Ending::Stopped) return LinkStatus::Interrupted;
    if (ending != Ending::Done || written != 1) return LinkStatus::PortFailed;
    // The event, or the count, says the queue is empty: nothing is left
    // for FlushFileBuffers, which would wait unbounded and deaf to a stop.
    return AwaitDeparture(*this, s, deadline, eventMissed_);
}

ReadResult SerialLink::ReadQueued(unsigned maximum)
{
    PortState& s = *state_;
    if (s.handle == INVALID_HANDLE_VALUE || !s.io) return {LinkStatus::PortFailed, 0};
    maximum = std::min(maximum, RxBufferSize);
    if (maximum == 0) return {LinkStatus::Ok, 0};

    const LONGLONG deadline = Now() + replyTimeoutMs_ * PerMs;
    for (;;) {
        if (StopRequested()) return {LinkStatus::Interrupted, 0};
        COMSTAT queues;
        if (!Queues(s.handle, queues)) return {LinkStatus::PortFailed, 0};
        // Ask for exactly what is queued, or for one byte when nothing is:
        // Windows returns what it has, but wine waits for every byte asked
        // for until the slice ends. Each read ends by its own time-out after
        // a slice; the link's deadline is for a driver that ignores it.
        const DWORD wanted = queues.cbInQue > 0 ? std::min<DWORD>(queues.cbInQue, maximum) : 1;
        DWORD count = 0;
        const Ending ending =
            Overlapped(*this, s, count, std::min(deadline, Now() + 2 * ReadSliceMs * PerMs),
                       [&](Io& io) { return ReadFile(s.handle, io.rx.data(), wanted, nullptr, &io.overlapped); });
        if (ending == Ending::Stopped) return {LinkStatus::Interrupted, 0};
        if (ending == Ending::Lost) return {LinkStatus::PortFailed, 0};
        // Bytes a read moved count, even where its cancel came after them.
        if (count > 0) {
            std::copy_n(s.io->rx.begin(), count, RxBuffer.begin());
            return {LinkStatus::Ok, static_cast<unsigned>(count)};
        }
        // A slice without a byte, a hang-up (an empty read, then every call
        // fails) or a failed read: the queue check above tells them apart.
        if (Now() >= deadline) return {PortStillThere(s.handle) ? LinkStatus::TimedOut : LinkStatus::PortFailed, 0};
    }
}

void SerialLink::DiscardQueued()
{
    if (state_->handle != INVALID_HANDLE_VALUE) PurgeComm(state_->handle, PURGE_RXCLEAR);
}

void SerialLink::ClosePort()
{
    PortState& s = *state_;
    if (s.handle != INVALID_HANDLE_VALUE) {
        // Nothing unsent may hold up the close: a transmitter that stopped
        // would keep it waiting.
        PurgeComm(s.handle, PURGE_TXABORT | PURGE_TXCLEAR);
        CloseHandle(s.handle);
        s.handle = INVALID_HANDLE_VALUE;
    }
    // Every call has ended, or is parked, before the link returns.
    s.io.reset();
    if (s.pauseTimer) CloseHandle(s.pauseTimer);
    if (s.periodRaised) timeEndPeriod(1);
    s.pauseTimer = nullptr;
    s.timerMade = s.periodRaised = false;
}

}  // namespace quillmar
