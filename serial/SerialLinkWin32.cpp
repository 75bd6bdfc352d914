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

// Asks for the queue: fails only when the port itself is gone. Also clears
// a pending line error, which would otherwise hold up every read.
bool QueuedBytes(HANDLE handle, DWORD& queued)
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle, &errors, &status)) return false;
    queued = status.cbInQue;
    return true;
}

bool PortStillThere(HANDLE handle)
{
    DWORD queued = 0;
    return QueuedBytes(handle, queued);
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
    return true;
}

void SerialLink::PulseReset(ResetLine lines)
{
    const bool dtr = lines == ResetLine::Dtr || lines == ResetLine::DtrAndRts;
    const bool rts = lines == ResetLine::Rts || lines == ResetLine::DtrAndRts;
    if (!dtr && !rts) return;
    // Fails on a line without modem control (wine's view of a
    // pseudo-terminal); the device then simply is not reset.
    if (dtr) EscapeCommFunction(state_->handle, SETDTR);
    if (rts) EscapeCommFunction(state_->handle, SETRTS);
    Sleep(100);
    if (dtr) EscapeCommFunction(state_->handle, CLRDTR);
    if (rts) EscapeCommFunction(state_->handle, CLRRTS);
    Sleep(100);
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

    // Returns once the transmitter has sent everything; a port that cannot
    // tell is no failure as long as it is still there.
    if (!FlushFileBuffers(handle) && !PortStillThere(handle)) return LinkStatus::PortFailed;
    return LinkStatus::Ok;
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
        DWORD queued = 0;
        if (!QueuedBytes(handle, queued)) return {LinkStatus::PortFailed, 0};
        // Ask for exactly what is queued, or for one byte when nothing is:
        // Windows returns what it has, but wine waits for every byte asked
        // for until the slice ends.
        const DWORD wanted = queued > 0 ? std::min<DWORD>(queued, maximum) : 1;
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
    // Nothing unsent should hold up the close.
    PurgeComm(s.handle, PURGE_TXABORT | PURGE_TXCLEAR);
    CloseHandle(s.handle);
    s.handle = INVALID_HANDLE_VALUE;
}

}  // namespace quillmar
