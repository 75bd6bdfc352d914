// SPDX-License-Identifier: MIT
// The modelled driver, adapter and clock, put in the program's kernel32 and winmm entries.
#include "FakeComm.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <windows.h>
#include <timeapi.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace quillmar::test {

namespace {

using Ticks = long long;  // 100 ns steps
constexpr Ticks Never = LLONG_MAX;
constexpr Ticks PerMs = 10'000;
constexpr Ticks SystemTick = 156'250;   // 15.625 ms
constexpr unsigned AdapterPacket = 62;  // what an FTDI chip's USB packet holds
// A driver call that waits for ever on a real PC returns after this in the
// model, so that a link that makes it shows in the time, not as a hang.
constexpr Ticks ForEver = 10'000 * PerMs;
constexpr ULONG_PTR Pending = 0x103;         // STATUS_PENDING
constexpr ULONG_PTR Cancelled = 0xC0000120;  // STATUS_CANCELLED
// What the line settings take on an FTDI adapter: the rate, the data
// format and the flow control, a control transfer each.
constexpr int LineSettingTransfers = 3;
// Its driver's open: a reset and the latency timer.
constexpr int OpenTransfers = 2;

struct Packet {
    Ticks visibleAt;
    std::deque<std::uint8_t> bytes;
};

struct Operation {
    enum Kind {
        Read,
        Write,
        Event
    } kind = Read;
    OVERLAPPED* overlapped = nullptr;
    HANDLE event = nullptr;
    Ticks endsAt = Never;  // a time-out, a write's frame, a departure
    Ticks cancelAt = Never;
    bool done = false;
    DWORD error = 0;
    DWORD count = 0;
    LPVOID buffer = nullptr;
    DWORD wanted = 0;
    bool taken = true;  // a write: the adapter has the bytes
    LPDWORD events = nullptr;
};

struct Model {
    std::string devicePath;
    DriverModel driver;
    sim::Bootloader device;
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE timer = nullptr;
    bool timerHighResolution = false;
    Ticks timerDue = Never;
    Ticks now = 0;
    Ticks tick = SystemTick;
    unsigned coarseWaits = 0;
    unsigned periodRaises = 0;
    unsigned queueLooks = 0;
    unsigned callsKept = 0;
    Ticks lineTime = 0;
    // How long the program took to see what had happened: a departure
    // noticed after it happened, a sleep past what was asked for.
    Ticks late = 0;
    bool departureUnseen = false;

    DWORD baud = 9600;
    DWORD readConstantMs = 0;
    DWORD writeConstantMs = 0;
    bool dtr = false;
    unsigned written = 0;
    unsigned eventWaits = 0;
    std::deque<Ticks> departures;  // of the bytes still in the output queue
    Ticks transmitterFreeAt = 0;
    Ticks receiverFreeAt = 0;
    Ticks lastPacketAt = 0;  // the adapter's last packet to the PC
    std::deque<Packet> received;
    DWORD mask = 0;
    Ticks lastDepartureSinceMask = Never;
    Operation operation;
    double raiseAtMs = -1;
    std::atomic<bool>* raise = nullptr;

    Ticks Character() const { return 100'000'000 / std::max<DWORD>(baud, 1); }
    Ticks Frame() const { return std::max<Ticks>(1, driver.usbFrameUs * 10); }
    // The start of the USB frame after `t`.
    Ticks NextFrame(Ticks t) const { return (t / Frame() + 1) * Frame(); }
};

std::unique_ptr<Model> model;

template <typename Function>
Function System(const char* module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(module), name)));
}
#define KERNEL32(name) System<decltype(&name)>("kernel32.dll", #name)

bool IsThePort(HANDLE handle)
{
    return model && handle != INVALID_HANDLE_VALUE && handle == model->port;
}

void MoveTo(Ticks when)
{
    Model& m = *model;
    m.now = std::max(m.now, when);
    while (!m.departures.empty() && m.departures.front() <= m.now) m.departures.pop_front();
    if (m.raise && m.raiseAtMs >= 0 && m.now >= static_cast<Ticks>(m.raiseAtMs * PerMs)) {
        m.raise->store(true);
        m.raise = nullptr;
    }
}

// A call that waits for control transfers: each goes in the frame after
// the one under way and is done when that frame ends.
void ControlTransfers(int count)
{
    for (int k = 0; k < count; ++k) MoveTo(model->NextFrame(model->now) + model->Frame());
}

// The first tick of the system timer at or after `when`.
Ticks OnTick(Ticks when)
{
    const Ticks tick = model->tick;
    return (when + tick - 1) / tick * tick;
}

// The adapter's latency timer runs out at `lastPacketAt` and every period
// after it: the first time at or after `t`.
Ticks NextExpiry(Ticks t)
{
    const Ticks period = std::max<Ticks>(1, model->driver.latencyMs * PerMs);
    const Ticks since = std::max<Ticks>(0, t - model->lastPacketAt);
    return model->lastPacketAt + (since + period - 1) / period * period;
}

// What the device sends goes out one character after the other; the
// adapter passes it on when its latency timer runs out or a packet is full.
void Arrive(Ticks at, std::uint8_t byte)
{
    Model& m = *model;
    const Ticks arrives = std::max(at, m.receiverFreeAt) + m.Character();
    m.receiverFreeAt = arrives;
    m.lineTime += m.Character();
    Packet* open = m.received.empty() ? nullptr : &m.received.back();
    if (open && (open->visibleAt <= arrives || open->bytes.size() >= AdapterPacket)) open = nullptr;
    if (!open) {
        m.received.push_back({NextExpiry(arrives), {}});
        open = &m.received.back();
    }
    open->bytes.push_back(byte);
    if (open->bytes.size() == AdapterPacket) {
        // Full: sent at once, and the timer starts again from it.
        open->visibleAt = arrives;
        m.lastPacketAt = arrives;
    }
}

void Depart(Ticks at, std::uint8_t byte)
{
    Model& m = *model;
    const sim::Step step = m.device.Feed(byte);
    for (const sim::Reply& reply : step.replies) {
        for (std::uint8_t b : reply.bytes) Arrive(at + reply.delayMs * PerMs, b);
    }
}

DWORD Visible()
{
    DWORD count = 0;
    for (const Packet& p : model->received) {
        if (p.visibleAt > model->now) break;
        count += static_cast<DWORD>(p.bytes.size());
    }
    return count;
}

DWORD Take(std::uint8_t* into, DWORD wanted)
{
    Model& m = *model;
    DWORD taken = 0;
    while (taken < wanted && !m.received.empty() && m.received.front().visibleAt <= m.now) {
        Packet& p = m.received.front();
        while (taken < wanted && !p.bytes.empty()) {
            into[taken++] = p.bytes.front();
            p.bytes.pop_front();
        }
        if (p.bytes.empty()) m.received.pop_front();
    }
    return taken;
}

// When the operation under way would end on its own.
Ticks NaturalEnd(const Operation& op)
{
    Model& m = *model;
    if (op.kind == Operation::Read) {
        for (const Packet& p : m.received) return std::min(std::max(p.visibleAt, m.now), op.endsAt);
    }
    return op.endsAt;
}

void Complete(Operation& op, bool cancelled)
{
    op.done = true;
    if (cancelled) {
        op.error = ERROR_OPERATION_ABORTED;
        op.count = 0;
        if (op.events) *op.events = 0;
    } else if (op.kind == Operation::Read) {
        op.count = Take(static_cast<std::uint8_t*>(op.buffer), op.wanted);
    } else if (op.kind == Operation::Write) {
        op.count = op.taken ? op.wanted : 0;
    } else {
        if (op.events) *op.events = EV_TXEMPTY;
        model->departureUnseen = false;
    }
    if (op.overlapped) {
        op.overlapped->Internal = cancelled ? Cancelled : 0;
        op.overlapped->InternalHigh = op.count;
    }
}

bool PendingOn(HANDLE event)
{
    return model && model->operation.event == event && event != nullptr;
}

// Runs the model to `until`, or to the end of the operation under way if
// that comes first: its own, or its cancel's. True when the operation ended.
bool RunOperation(Ticks until)
{
    Operation& op = model->operation;
    if (op.done) return true;
    const Ticks natural = NaturalEnd(op);
    const Ticks end = std::min(natural, op.cancelAt);
    if (end <= until) {
        MoveTo(end);
        // One that ended before its cancel took hold ends as it would have.
        Complete(op, op.cancelAt < natural);
        return true;
    }
    MoveTo(until);
    return false;
}

// A time-out ends on a step of the system timer.
Ticks WaitEnd(DWORD ms)
{
    if (ms == INFINITE) return Never;
    return OnTick(model->now + ms * PerMs);
}

HANDLE WINAPI FakeCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD creation,
                              DWORD flags, HANDLE templateFile)
{
    if (model && name && _stricmp(name, model->devicePath.c_str()) == 0) {
        if (model->port != INVALID_HANDLE_VALUE) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        ControlTransfers(OpenTransfers);
        // A handle of its own, so that nothing else answers to it.
        model->port = KERNEL32(CreateEventW)(nullptr, TRUE, FALSE, nullptr);
        return model->port;
    }
    return KERNEL32(CreateFileA)(name, access, share, security, creation, flags, templateFile);
}

DWORD WINAPI FakeGetFileType(HANDLE handle)
{
    return IsThePort(handle) ? FILE_TYPE_CHAR : KERNEL32(GetFileType)(handle);
}

BOOL WINAPI FakeGetCommState(HANDLE handle, LPDCB dcb)
{
    if (!IsThePort(handle)) return KERNEL32(GetCommState)(handle, dcb);
    *dcb = DCB{};
    dcb->DCBlength = sizeof(DCB);
    dcb->BaudRate = model->baud;
    dcb->fBinary = TRUE;
    dcb->ByteSize = 8;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fRtsControl = RTS_CONTROL_ENABLE;
    return TRUE;
}

BOOL WINAPI FakeSetCommState(HANDLE handle, LPDCB dcb)
{
    if (!IsThePort(handle)) return KERNEL32(SetCommState)(handle, dcb);
    ControlTransfers(LineSettingTransfers);
    if (model->driver.settingsRefused || (model->driver.refusedRate && dcb->BaudRate == model->driver.refusedRate)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    model->baud = dcb->BaudRate;
    return TRUE;
}

BOOL WINAPI FakeSetupComm(HANDLE handle, DWORD in, DWORD out)
{
    return IsThePort(handle) ? TRUE : KERNEL32(SetupComm)(handle, in, out);
}

BOOL WINAPI FakeSetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts)
{
    if (!IsThePort(handle)) return KERNEL32(SetCommTimeouts)(handle, timeouts);
    if (model->driver.timeoutsRefused) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    model->readConstantMs = timeouts->ReadTotalTimeoutConstant;
    model->writeConstantMs = timeouts->WriteTotalTimeoutConstant;
    return TRUE;
}

// Clearing DTR after it was set resets the board, as a USB adapter's DTR
// wired to the chip's reset does.
BOOL WINAPI FakeEscapeCommFunction(HANDLE handle, DWORD function)
{
    if (!IsThePort(handle)) return KERNEL32(EscapeCommFunction)(handle, function);
    ControlTransfers(1);
    if (function == SETDTR) model->dtr = true;
    if (function == CLRDTR && model->dtr) {
        model->dtr = false;
        model->device.Reset();
    }
    return TRUE;
}

BOOL WINAPI FakeSetCommMask(HANDLE handle, DWORD mask)
{
    if (!IsThePort(handle)) return KERNEL32(SetCommMask)(handle, mask);
    // A wait under way ends with no event.
    Operation& op = model->operation;
    if (!op.done && op.kind == Operation::Event) {
        op.done = true;
        if (op.events) *op.events = 0;
        if (op.overlapped) op.overlapped->Internal = op.overlapped->InternalHigh = 0;
    }
    model->mask = mask;
    model->lastDepartureSinceMask = Never;
    return TRUE;
}

BOOL Start(Operation op, OVERLAPPED* overlapped)
{
    op.overlapped = overlapped;
    op.event = overlapped ? overlapped->hEvent : nullptr;
    if (overlapped) overlapped->Internal = Pending;
    model->operation = op;
    if (RunOperation(model->now)) return model->operation.error == 0;
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL WINAPI FakeWriteFile(HANDLE handle, LPCVOID data, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    if (!IsThePort(handle)) return KERNEL32(WriteFile)(handle, data, size, done, overlapped);
    Model& m = *model;
    Operation op;
    op.kind = Operation::Write;
    op.wanted = size;
    if (m.driver.writesStallAt && m.written >= *m.driver.writesStallAt) {
        // Nothing taken: the write waits for its time-out, if the driver
        // keeps one, and ends with nothing written, as serial drivers do.
        op.taken = false;
        op.endsAt = m.writeConstantMs && !m.driver.writeTimeoutIgnored ? WaitEnd(m.writeConstantMs) : Never;
        return Start(op, overlapped);
    }
    // The adapter takes the bytes in the next USB frame.
    const Ticks taken = m.NextFrame(m.now);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (DWORD k = 0; k < size; ++k) {
        Ticks departs = Never;
        if (!m.driver.transmitterStopsAt || m.written < *m.driver.transmitterStopsAt) {
            departs = std::max(taken, m.transmitterFreeAt) + m.Character();
            m.transmitterFreeAt = departs;
            m.lineTime += m.Character();
            Depart(departs, bytes[k]);
        }
        ++m.written;
        m.departures.push_back(departs);
        m.lastDepartureSinceMask = departs;
        m.departureUnseen = departs != Never;
    }
    op.endsAt = taken;
    const BOOL ok = Start(op, overlapped);
    if (ok && done) *done = size;
    return ok;
}

BOOL WINAPI FakeReadFile(HANDLE handle, LPVOID data, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    if (!IsThePort(handle)) return KERNEL32(ReadFile)(handle, data, size, done, overlapped);
    Operation op;
    op.kind = Operation::Read;
    op.buffer = data;
    op.wanted = size;
    // What is there comes at once; else the first byte or the time-out.
    op.endsAt = model->readConstantMs ? WaitEnd(model->readConstantMs) : Never;
    const BOOL ok = Start(op, overlapped);
    if (ok && done) *done = model->operation.count;
    return ok;
}

BOOL WINAPI FakeWaitCommEvent(HANDLE handle, LPDWORD events, LPOVERLAPPED overlapped)
{
    if (!IsThePort(handle)) return KERNEL32(WaitCommEvent)(handle, events, overlapped);
    Model& m = *model;
    using TxEvent = DriverModel::TxEvent;
    if (m.driver.txEvent == TxEvent::Refused) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Operation op;
    op.kind = Operation::Event;
    op.events = events;
    ++m.eventWaits;
    const bool missed = m.driver.txEvent == TxEvent::Never
        || (m.driver.txEvent == TxEvent::MissedSometimes && m.eventWaits % std::max(1u, m.driver.missEvery) == 0);
    // The queue's emptying since the mask was set is the event.
    op.endsAt = !missed && (m.mask & EV_TXEMPTY) ? m.lastDepartureSinceMask : Never;
    return Start(op, overlapped);
}

// The result of the call under way, waiting for it `ms` at most (that
// ends on a step of the system timer).
BOOL Result(LPOVERLAPPED overlapped, LPDWORD count, DWORD ms)
{
    Operation& op = model->operation;
    if (op.overlapped != overlapped || !overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!op.done) {
        const Ticks until = ms == 0 ? model->now : ms == INFINITE ? model->now + ForEver : WaitEnd(ms);
        if (!RunOperation(until)) {
            SetLastError(ms == 0 ? ERROR_IO_INCOMPLETE : WAIT_TIMEOUT);
            return FALSE;
        }
    }
    *count = op.count;
    if (op.error) {
        SetLastError(op.error);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI FakeGetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD count, BOOL wait)
{
    if (!IsThePort(handle)) return KERNEL32(GetOverlappedResult)(handle, overlapped, count, wait);
    return Result(overlapped, count, wait ? INFINITE : 0);
}

BOOL WINAPI FakeGetOverlappedResultEx(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD count, DWORD ms, BOOL alertable)
{
    if (!IsThePort(handle)) return KERNEL32(GetOverlappedResultEx)(handle, overlapped, count, ms, alertable);
    return Result(overlapped, count, ms);
}

// A read or a write is a USB transfer, which the host controller gives
// back in the next frame; an event's wait is the driver's own and ends at
// once. A call that ends on its own before then ends as if not cancelled.
BOOL WINAPI FakeCancelIoEx(HANDLE handle, LPOVERLAPPED overlapped)
{
    if (!IsThePort(handle)) return KERNEL32(CancelIoEx)(handle, overlapped);
    Operation& op = model->operation;
    if (op.done || (overlapped && op.overlapped != overlapped)) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    if (model->driver.cancelIgnored) {
        op.endsAt = Never;
        return TRUE;
    }
    op.cancelAt = op.kind == Operation::Event ? model->now : model->NextFrame(model->now);
    return TRUE;
}

BOOL WINAPI FakeClearCommError(HANDLE handle, LPDWORD errors, LPCOMSTAT status)
{
    if (!IsThePort(handle)) return KERNEL32(ClearCommError)(handle, errors, status);
    MoveTo(model->now);
    ++model->queueLooks;
    if (errors) *errors = 0;
    if (model->departures.empty() && model->departureUnseen) {
        model->late += model->now - model->transmitterFreeAt;
        model->departureUnseen = false;
    }
    if (status) {
        *status = COMSTAT{};
        status->cbInQue = Visible();
        status->cbOutQue = static_cast<DWORD>(model->departures.size());
    }
    return TRUE;
}

BOOL WINAPI FakeFlushFileBuffers(HANDLE handle)
{
    if (!IsThePort(handle)) return KERNEL32(FlushFileBuffers)(handle);
    const Ticks empty = model->departures.empty() ? model->now : model->departures.back();
    MoveTo(empty == Never ? model->now + ForEver : empty);
    return empty != Never;
}

BOOL WINAPI FakePurgeComm(HANDLE handle, DWORD flags)
{
    if (!IsThePort(handle)) return KERNEL32(PurgeComm)(handle, flags);
    ControlTransfers(1);
    if (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) model->departures.clear();
    if (flags & PURGE_RXCLEAR) {
        while (!model->received.empty() && model->received.front().visibleAt <= model->now) model->received.pop_front();
    }
    return TRUE;
}

BOOL WINAPI FakeCloseHandle(HANDLE handle)
{
    if (IsThePort(handle)) {
        // A driver closes only once what it was given has gone.
        FakeFlushFileBuffers(handle);
        if (!model->operation.done && model->operation.overlapped) ++model->callsKept;
        model->port = INVALID_HANDLE_VALUE;
        model->departures.clear();
        model->operation = Operation{};
    }
    if (model && handle == model->timer) model->timer = nullptr;
    return KERNEL32(CloseHandle)(handle);
}

DWORD WINAPI FakeWaitForSingleObject(HANDLE handle, DWORD ms)
{
    if (!model) return KERNEL32(WaitForSingleObject)(handle, ms);
    Model& m = *model;
    if (PendingOn(handle)) {
        if (m.operation.done) return WAIT_OBJECT_0;
        const Ticks until = ms == 0 ? m.now : WaitEnd(ms);
        return RunOperation(until == Never ? m.now + ForEver : until) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    if (handle && handle == m.timer) {
        const Ticks due = m.timerHighResolution ? m.timerDue : OnTick(m.timerDue);
        if (!m.timerHighResolution && m.tick == SystemTick) ++m.coarseWaits;
        const Ticks until = ms == INFINITE ? m.now + ForEver : WaitEnd(ms);
        if (due <= until) {
            MoveTo(due);
            m.timerDue = Never;
            return WAIT_OBJECT_0;
        }
        MoveTo(until);
        return WAIT_TIMEOUT;
    }
    return KERNEL32(WaitForSingleObject)(handle, ms);
}

void WINAPI FakeSleep(DWORD ms)
{
    if (!model) return KERNEL32(Sleep)(ms);
    if (ms == 0) return;
    if (model->tick == SystemTick) ++model->coarseWaits;
    const Ticks asked = model->now + ms * PerMs;
    MoveTo(WaitEnd(ms));
    model->late += model->now - asked;
}

HANDLE WINAPI FakeCreateWaitableTimerExW(LPSECURITY_ATTRIBUTES security, LPCWSTR name, DWORD flags, DWORD access)
{
    const auto real = KERNEL32(CreateWaitableTimerExW);
    if (!model) return real(security, name, flags, access);
    const bool highResolution = flags & CREATE_WAITABLE_TIMER_HIGH_RESOLUTION;
    if (!model->driver.ordinaryTimer || (highResolution && !model->driver.highResolutionTimer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    model->timer = real(security, name, flags & ~static_cast<DWORD>(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION), access);
    model->timerHighResolution = highResolution;
    return model->timer;
}

BOOL WINAPI FakeSetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due, LONG period, PTIMERAPCROUTINE routine,
                                 LPVOID argument, BOOL resume)
{
    if (!model || timer != model->timer)
        return KERNEL32(SetWaitableTimer)(timer, due, period, routine, argument, resume);
    model->timerDue = due->QuadPart < 0 ? model->now - due->QuadPart : due->QuadPart;
    return TRUE;
}

BOOL WINAPI FakeQueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!model) return KERNEL32(QueryPerformanceCounter)(count);
    count->QuadPart = model->now;
    return TRUE;
}

BOOL WINAPI FakeQueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!model) return KERNEL32(QueryPerformanceFrequency)(frequency);
    frequency->QuadPart = 10'000'000;
    return TRUE;
}

MMRESULT WINAPI FaketimeBeginPeriod(UINT ms)
{
    if (!model) return System<decltype(&timeBeginPeriod)>("winmm.dll", "timeBeginPeriod")(ms);
    ++model->periodRaises;
    if (model->driver.periodHonoured) model->tick = ms * PerMs;
    return TIMERR_NOERROR;
}

MMRESULT WINAPI FaketimeEndPeriod(UINT ms)
{
    if (!model) return System<decltype(&timeEndPeriod)>("winmm.dll", "timeEndPeriod")(ms);
    model->tick = SystemTick;
    return TIMERR_NOERROR;
}

}  // namespace

FakeComm::FakeComm(const std::string& devicePath, DriverModel driver)
{
    // winmm is loaded for the calls that pass through.
    LoadLibraryA("winmm.dll");
    model = std::make_unique<Model>();
    model->devicePath = devicePath;
    model->driver = driver;
}

FakeComm::~FakeComm()
{
    model.reset();
}

double FakeComm::NowMs() const
{
    return static_cast<double>(model->now) / PerMs;
}

double FakeComm::LineMs() const
{
    return static_cast<double>(model->lineTime) / PerMs;
}

double FakeComm::LateMs() const
{
    return static_cast<double>(model->late) / PerMs;
}

unsigned FakeComm::CoarseWaits() const
{
    return model->coarseWaits;
}

double FakeComm::TimerStepMs() const
{
    return static_cast<double>(model->tick) / PerMs;
}

unsigned FakeComm::PeriodRaises() const
{
    return model->periodRaises;
}

unsigned FakeComm::QueueLooks() const
{
    return model->queueLooks;
}

unsigned FakeComm::CallsKept() const
{
    return model->callsKept;
}

bool FakeComm::PeriodRaised() const
{
    return model->tick != SystemTick;
}

void FakeComm::RaiseAt(double atMs, std::atomic<bool>& flag)
{
    model->raiseAtMs = atMs;
    model->raise = &flag;
}

sim::Bootloader& FakeComm::Device()
{
    return model->device;
}

}  // namespace quillmar::test

// The program's own entries for these calls in place of kernel32's and
// winmm's: every call through them, the link's included, comes here first.
extern "C" {
#define ENTRY(name) decltype(&name) __imp_##name = quillmar::test::Fake##name
ENTRY(CreateFileA);
ENTRY(GetFileType);
ENTRY(GetCommState);
ENTRY(SetCommState);
ENTRY(SetupComm);
ENTRY(SetCommTimeouts);
ENTRY(EscapeCommFunction);
ENTRY(SetCommMask);
ENTRY(WriteFile);
ENTRY(ReadFile);
ENTRY(WaitCommEvent);
ENTRY(GetOverlappedResult);
ENTRY(GetOverlappedResultEx);
ENTRY(CancelIoEx);
ENTRY(ClearCommError);
ENTRY(FlushFileBuffers);
ENTRY(PurgeComm);
ENTRY(CloseHandle);
ENTRY(WaitForSingleObject);
ENTRY(Sleep);
ENTRY(CreateWaitableTimerExW);
ENTRY(SetWaitableTimer);
ENTRY(QueryPerformanceCounter);
ENTRY(QueryPerformanceFrequency);
ENTRY(timeBeginPeriod);
ENTRY(timeEndPeriod);
}
