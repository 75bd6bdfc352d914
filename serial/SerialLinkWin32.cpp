// SPDX-License-Identifier: MIT
#include "SerialLink.h"

#include <algorithm>
#include <chrono>

#include <windows.h>

namespace quillmar {

struct PortState {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB lineSettings{};
    OpenFailure openFailure = OpenFailure::None;
    DWORD characterTimeMs = 1;
};

namespace {

using Clock = std::chrono::steady_clock;

// How long one ReadFile may wait for a first byte. Between two waits the
// queue is asked again, which is what notices a port that went away.
constexpr DWORD ReadSliceMs = 50;

OpenFailure FailureFor(DWORD error, const std::string& path)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_DEV_NOT_EXIST:
        return OpenFailure::NotFound;
    case ERROR_ACCESS_DENIED: {
        // What Windows says for a port another program holds, and also for
        // a directory, which CreateFile opens only for backup programs.
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return OpenFailure::NotATerminal;
        return OpenFailure::Busy;
    }
    case ERROR_SHARING_VIOLATION:
        return OpenFailure::Busy;
    default:
        return OpenFailure::Other;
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

// How long one 10-bit character takes on the line, in the whole
// milliseconds Windows sleeps; a port without a rate gets one.
DWORD CharacterTimeMs(DWORD baud)
{
    return baud > 0 ? std::max<DWORD>(1, (10'000 + baud - 1) / baud) : 1;
}

// FlushFileBuffers alone waits for ever on an adapter that stopped sending
// (a wedged USB adapter), and nothing ends it. So the output queue is
// watched, for no longer than a reply may take, and the flush comes once
// it is empty. Wine reports the kernel's TIOCOUTQ, which is 0 on a
// pseudo-terminal: there the first look ends the watch, and only real
// ports and drivers ever make it wait.
LinkStatus DrainOutput(const Link& link, HANDLE handle, DWORD characterTimeMs, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (link.StopRequested()) return LinkStatus::Interrupted;
        COMSTAT status;
        if (!Queues(handle, status)) return LinkStatus::PortFailed;
        if (status.cbOutQue == 0) break;
        if (Clock::now() >= deadline) return LinkStatus::PortFailed;
        Sleep(characterTimeMs);
    }
    // A port that cannot tell is no failure as long as it is still there.
    if (!FlushFileBuffers(handle) && !PortStillThere(handle)) return LinkStatus::PortFailed;
    return LinkStatus::Ok;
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
    return state_->handle != INVALID_HANDLE_VALUE;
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
    if (path.empty()) {
        s.openFailure = OpenFailure::NotFound;
        return false;
    }
    // Share mode 0: no other program may have the port while a run does.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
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

    SetupComm(handle, RxBufferSize, RxBufferSize);
    MakeRaw(s.lineSettings);
    if (long baud = SelectedBaudRate(baudText); baud != 0) s.lineSettings.BaudRate = static_cast<DWORD>(baud);
    SetCommState(handle, &s.lineSettings);
    SetTimeouts(handle, replyTimeoutMs_);
    s.characterTimeMs = CharacterTimeMs(s.lineSettings.BaudRate);

    s.handle = handle;
    return true;
}

bool SerialLink::SetBaudRate(long rate)
{
    PortState& s = *state_;
    if (s.handle == INVALID_HANDLE_VALUE || rate <= 0) return false;
    // The DCB takes any rate; the driver says whether it can.
    DCB settings = s.lineSettings;
    settings.BaudRate = static_cast<DWORD>(rate);
    if (!SetCommState(s.handle, &settings)) return false;
    s.lineSettings = settings;
    s.characterTimeMs = CharacterTimeMs(settings.BaudRate);
    return true;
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
    const HANDLE handle = state_->handle;
    if (handle == INVALID_HANDLE_VALUE) return LinkStatus::PortFailed;
    if (StopRequested()) return LinkStatus::Interrupted;

    // A byte the line has not taken within the write time-out (the reply
    // time-out) is a transmitter that stopped: the port has failed.
    DWORD written = 0;
    if (!WriteFile(handle, &TxSlot, 1, &written, nullptr) || written != 1) return LinkStatus::PortFailed;

    return DrainOutput(*this, handle, state_->characterTimeMs, replyTimeoutMs_);
}

ReadResult SerialLink::ReadQueued(unsigned maximum)
{
    const HANDLE handle = state_->handle;
    if (handle == INVALID_HANDLE_VALUE) return {LinkStatus::PortFailed, 0};
    maximum = std::min(maximum, RxBufferSize);
    if (maximum == 0) return {LinkStatus::Ok, 0};

    const auto deadline = Clock::now() + std::chrono::milliseconds(replyTimeoutMs_);
    for (;;) {
        // Each wait is one slice: a stop request is seen within it.
        if (StopRequested()) return {LinkStatus::Interrupted, 0};
        COMSTAT queues;
        if (!Queues(handle, queues)) return {LinkStatus::PortFailed, 0};
        // Ask for exactly what is queued, or for one byte when nothing is:
        // Windows returns what it has, but wine waits for every byte asked
        // for until the slice ends.
        const DWORD wanted = queues.cbInQue > 0 ? std::min<DWORD>(queues.cbInQue, maximum) : 1;
        DWORD count = 0;
        if (ReadFile(handle, RxBuffer.data(), wanted, &count, nullptr) && count > 0)
            return {LinkStatus::Ok, static_cast<unsigned>(count)};
        // A slice without a byte, a hang-up (an empty read, then every call
        // fails) or a failed read: the queue check above tells them apart.
        if (Clock::now() >= deadline) return {PortStillThere(handle) ? LinkStatus::TimedOut : LinkStatus::PortFailed, 0};
    }
}

void SerialLink::DiscardQueued()
{
    if (state_->handle != INVALID_HANDLE_VALUE) PurgeComm(state_->handle, PURGE_RXCLEAR);
}

void SerialLink::ClosePort()
{
    PortState& s = *state_;
    if (s.handle == INVALID_HANDLE_VALUE) return;
    // Nothing unsent may hold up the close: a transmitter that stopped
    // would keep it waiting.
    PurgeComm(s.handle, PURGE_TXABORT | PURGE_TXCLEAR);
    CloseHandle(s.handle);
    s.handle = INVALID_HANDLE_VALUE;
}

}  // namespace quillmar
