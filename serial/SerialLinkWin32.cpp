// SPDX-License-Identifier: MIT
// The Win32 link: overlapped I/O on a COM port, every wait bounded by the reply time-out.
#include "SerialLink.h"

#include <algorithm>

#include <windows.h>
#include <timeapi.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace quillmar {

struct PortState {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB lineSettings{};
    OpenFailure openFailure = OpenFailure::None;
    LONGLONG characterTime = 10'000;  // in 100 ns steps
    // Signalled at the end of each overlapped call; one is under way at a time.
    HANDLE ioDone = nullptr;
    // For drivers that refuse the EV_TXEMPTY wait: the output count is
    // watched instead, with pauses from this timer.
    bool watchOutputCount = false;
    HANDLE pauseTimer = nullptr;
    bool periodRaised = false;
};

namespace {

// How long one ReadFile may wait for a first byte. Between two waits the
// queue is asked again, which is what notices a port that went away.
constexpr DWORD ReadSliceMs = 50;
// No wait goes longer than this without a look at the stop request.
constexpr DWORD StopSliceMs = 50;
constexpr LONGLONG PerMs = 10'000;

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
void SetTimeouts(HANDLE handle, int replyTimeoutMs)
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = ReadSliceMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(replyTimeoutMs);
    SetCommTimeouts(handle, &timeouts);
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

enum class Ending {
    Done,
    Failed,
    TimedOut,
    Stopped
};

// Ends an overlapped call early; the record and its buffers must not be
// given up before the driver has let go of them.
void Abandon(HANDLE handle, OVERLAPPED& overlapped)
{
    CancelIoEx(handle, &overlapped);
    DWORD count = 0;
    GetOverlappedResult(handle, &overlapped, &count, TRUE);
}

// Waits for an overlapped call that went pending: its end is the event
// itself, so only the deadline and the stop request's slices depend on
// how finely the system counts time.
Ending Finish(const Link& link, HANDLE handle, OVERLAPPED& overlapped, DWORD& count, LONGLONG deadline)
{
    for (;;) {
        const LONGLONG left = deadline - Now();
        const LONGLONG leftMs = (left + PerMs - 1) / PerMs;
        const DWORD slice = left <= 0 ? 0 : static_cast<DWORD>(std::min<LONGLONG>(StopSliceMs, leftMs));
        const DWORD woke = WaitForSingleObject(overlapped.hEvent, slice);
        if (woke == WAIT_OBJECT_0)
            return GetOverlappedResult(handle, &overlapped, &count, FALSE) ? Ending::Done : Ending::Failed;
        if (woke != WAIT_TIMEOUT) {
            Abandon(handle, overlapped);
            return Ending::Failed;
        }
        if (link.StopRequested() || Now() >= deadline) {
            Abandon(handle, overlapped);
            return link.StopRequested() ? Ending::Stopped : Ending::TimedOut;
        }
    }
}

OVERLAPPED Fresh(HANDLE ioDone)
{
    OVERLAPPED overlapped{};
    ResetEvent(ioDone);
    overlapped.hEvent = ioDone;
    return overlapped;
}

// Starts an overlapped call (`start` returns its BOOL) and sees it through.
template <typename Start>
Ending Overlapped(const Link& link, const PortState& s, DWORD& count, LONGLONG deadline, Start start)
{
    OVERLAPPED overlapped = Fresh(s.ioDone);
    count = 0;
    if (start(overlapped))
        return GetOverlappedResult(s.handle, &overlapped, &count, FALSE) ? Ending::Done : Ending::Failed;
    if (GetLastError() != ERROR_IO_PENDING) return Ending::Failed;
    return Finish(link, s.handle, overlapped, count, deadline);
}

// The fallback's pause: a high-resolution timer where Windows has one,
// else an ordinary one with the system timer at 1 ms for as long as the
// port is open, never a sleep in the timer's 15.6 ms steps.
void Pause(PortState& s, LONGLONG length)
{
    if (!s.pauseTimer) {
        s.pauseTimer =
            CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (!s.pauseTimer) {
            s.pauseTimer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
            s.periodRaised = timeBeginPeriod(1) == TIMERR_NOERROR;
        }
        if (!s.pauseTimer) return;
    }
    LARGE_INTEGER due{};
    due.QuadPart = -length;  // relative
    if (SetWaitableTimer(s.pauseTimer, &due, 0, nullptr, nullptr, FALSE))
        WaitForSingleObject(s.pauseTimer, StopSliceMs);
}

// FlushFileBuffers alone waits for ever on an adapter that stopped sending
// (a wedged USB adapter), and nothing ends it. So the byte's departure is
// waited for first, for no longer than a reply may take: the EV_TXEMPTY
// event where the driver gives it, else the output count, looked at a
// few times a character. Wine refuses the event unless the handle is
// overlapped, and then gives it as soon as the kernel's TIOCOUTQ is 0.
LinkStatus AwaitDeparture(const Link& link, PortState& s, LONGLONG deadline)
{
    if (!s.watchOutputCount) {
        DWORD events = 0, count = 0;
        const Ending ending = Overlapped(link, s, count, deadline, [&](OVERLAPPED& overlapped) {
            return WaitCommEvent(s.handle, &events, &overlapped);
        });
        if (ending == Ending::Stopped) return LinkStatus::Interrupted;
        if (ending == Ending::Done && (events & EV_TXEMPTY)) return LinkStatus::Ok;
        // Refused, or not given within a reply's time (a driver that takes
        // the wait but never ends it): the count tells whether the byte has
        // gone, from now on.
        if (ending != Ending::Done) s.watchOutputCount = true;
    }
    const LONGLONG pause = std::max<LONGLONG>(s.characterTime / 4, 500);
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

    // A file or another device typed into the port field must never be
    // written to: only what answers as a serial port is kept.
    s.lineSettings = DCB{};
    s.lineSettings.DCBlength = sizeof(DCB);
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &s.lineSettings)) {
        CloseHandle(handle);
        s.openFailure = OpenFailure::NotATerminal;
        return false;
    }
    s.ioDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!s.ioDone) {
        CloseHandle(handle);
        s.openFailure = OpenFailure::Other;
        return false;
    }

    SetupComm(handle, RxBufferSize, RxBufferSize);
    MakeRaw(s.lineSettings);
    // The DCB takes any rate; the driver says whether it can.
    if (rate != 0) s.lineSettings.BaudRate = static_cast<DWORD>(rate);
    if (!SetCommState(handle, &s.lineSettings) && rate != 0) {
        CloseHandle(s.ioDone);
        s.ioDone = nullptr;
        CloseHandle(handle);
        s.openFailure = OpenFailure::RateRefused;
        return false;
    }
    SetTimeouts(handle, replyTimeoutMs_);
    s.characterTime = CharacterTime(s.lineSettings.BaudRate);
    s.watchOutputCount = false;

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

// Sleep's own timing, in slices short enough for the stop request.
LinkStatus SerialLink::Wait(int ms)
{
    for (int left = ms; left > 0; left -= StopCheckMs) {
        if (StopRequested()) return LinkStatus::Interrupted;
        Sleep(static_cast<DWORD>(std::min(left, StopCheckMs)));
    }
    return StopRequested() ? LinkStatus::Interrupted : LinkStatus::Ok;
}

LinkStatus SerialLink::WriteBytes()
{
    PortState& s = *state_;
    if (s.handle == INVALID_HANDLE_VALUE) return LinkStatus::PortFailed;
    if (StopRequested()) return LinkStatus::Interrupted;
    const LONGLONG deadline = Now() + replyTimeoutMs_ * PerMs;

    // Chosen before the write, so that a queue that empties before the
    // wait starts is still an event to it.
    if (!s.watchOutputCount) SetCommMask(s.handle, EV_TXEMPTY);
    // A byte the line has not taken within the reply time-out is a
    // transmitter that stopped: the port has failed.
    DWORD written = 0;
    const Ending ending = Overlapped(*this, s, written, deadline, [&](OVERLAPPED& overlapped) {
        return WriteFile(s.handle, &TxSlot, 1, nullptr, &overlapped);
    });
    if (ending == Ending::Stopped) return LinkStatus::Interrupted;
    if (ending != Ending::Done || written != 1) return LinkStatus::PortFailed;

    if (const LinkStatus departed = AwaitDeparture(*this, s, deadline); departed != LinkStatus::Ok) return departed;
    // A port that cannot tell is no failure as long as it is still there.
    if (!FlushFileBuffers(s.handle) && !PortStillThere(s.handle)) return LinkStatus::PortFailed;
    return LinkStatus::Ok;
}

ReadResult SerialLink::ReadQueued(unsigned maximum)
{
    const PortState& s = *state_;
    if (s.handle == INVALID_HANDLE_VALUE) return {LinkStatus::PortFailed, 0};
    maximum = std::min(maximum, RxBufferSize);
    if (maximum == 0) return {LinkStatus::Ok, 0};

    const LONGLONG deadline = Now() + replyTimeoutMs_ * PerMs;
    for (;;) {
        // Each read waits one slice at most: a stop request is seen within it.
        if (StopRequested()) return {LinkStatus::Interrupted, 0};
        COMSTAT queues;
        if (!Queues(s.handle, queues)) return {LinkStatus::PortFailed, 0};
        // Ask for exactly what is queued, or for one byte when nothing is:
        // Windows returns what it has, but wine waits for every byte asked
        // for until the slice ends.
        const DWORD wanted = queues.cbInQue > 0 ? std::min<DWORD>(queues.cbInQue, maximum) : 1;
        DWORD count = 0;
        const Ending ending = Overlapped(
            *this, s, count, std::min(deadline, Now() + 2 * ReadSliceMs * PerMs),
            [&](OVERLAPPED& overlapped) { return ReadFile(s.handle, RxBuffer.data(), wanted, nullptr, &overlapped); });
        if (ending == Ending::Stopped) return {LinkStatus::Interrupted, 0};
        if (ending == Ending::Done && count > 0) return {LinkStatus::Ok, static_cast<unsigned>(count)};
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
    if (s.ioDone) CloseHandle(s.ioDone);
    if (s.pauseTimer) CloseHandle(s.pauseTimer);
    if (s.periodRaised) timeEndPeriod(1);
    s.ioDone = s.pauseTimer = nullptr;
    s.periodRaised = false;
}

}  // namespace quillmar
