// SPDX-License-Identifier: MIT
// The link as a run sees it: its statuses, open failures, modem lines and the Link interface.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace quillmar {

// How a link operation ended. A run goes on only after Ok.
enum class LinkStatus {
    Ok,
    TimedOut,     // no byte arrived within the reply time-out
    PortFailed,   // the port went away or reported an error (adapter pulled)
    Interrupted,  // the run's stop request was raised (Ctrl-C)
};

struct ReadResult {
    LinkStatus status = LinkStatus::Ok;
    unsigned count = 0;  // valid bytes at the start of RxBuffer
};

// Why a port could not be opened, for front ends that can say more than
// the run's own message.
enum class OpenFailure {
    None,
    NotFound,
    PermissionDenied,
    Busy,             // held by another program, or left exclusive by one that ended
    NotATerminal,     // a file, a directory or another kind of device: not opened
    Console,          // the kernel's console: not opened
    RateRefused,      // opened, but the port would not take the rate asked for
    SettingsRefused,  // opened, but the driver refused the line settings or the time-outs
    Other,
};

// The modem lines a reset sequence drives, one bit each, so that lines
// changed together change in one call.
enum class ModemLines : unsigned {
    None = 0,
    Dtr = 1,
    Rts = 2,
    DtrAndRts = 3
};
constexpr bool Has(ModemLines lines, ModemLines line)
{
    return (static_cast<unsigned>(lines) & static_cast<unsigned>(line)) != 0;
}

constexpr unsigned RxBufferSize = 4096;
constexpr int DefaultReplyTimeoutMs = 5000;
// How often a blocking wait wakes to look at the stop request.
constexpr int StopCheckMs = 100;

// The serial line as a programming run sees it. The run owns one link from
// its start to its end; a test can stand a scripted link in its place.
class Link {
public:
    virtual ~Link() = default;

    // Opens the port at exactly `rate` (8 data bits, no parity, one stop
    // bit); 0 leaves the rate as the port has it. False when the port
    // would not open, or would not take the rate (LastOpenFailure says
    // RateRefused; the port is closed again).
    virtual bool OpenPort(const std::string& portName, long rate) = 0;
    // Asserts or clears `lines` and leaves the others as they are. A line
    // without modem control (a pseudo-terminal) refuses it, and the board
    // then simply is not reset.
    virtual void SetModemLines(ModemLines lines, bool asserted) = 0;
    // Holds the caller `ms` milliseconds on the link's clock; Interrupted,
    // early, once the stop request is raised.
    virtual LinkStatus Wait(int ms)
    {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (auto now = Clock::now(); now < end; now = Clock::now()) {
            if (StopRequested()) return LinkStatus::Interrupted;
            std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(StopCheckMs)));
        }
        return StopRequested() ? LinkStatus::Interrupted : LinkStatus::Ok;
    }
    // Sends the byte in TxSlot and returns once it has left the transmitter;
    // a transmitter that stops sending fails the port after the reply time-out.
    virtual LinkStatus WriteBytes() = 0;
    // Reads at most `maximum` queued bytes into RxBuffer. When nothing is
    // queued it waits for the first byte, giving up after the reply time-out.
    // Ok always comes with at least one byte, unless `maximum` is 0.
    virtual ReadResult ReadQueued(unsigned maximum) = 0;
    // Drops whatever has arrived and not been read, without waiting.
    virtual void DiscardQueued() = 0;
    virtual void ClosePort() = 0;
    virtual OpenFailure LastOpenFailure() const { return OpenFailure::Other; }

    // A flag raised from outside the run (a signal handler, another thread)
    // to end it. Once it is up, WriteBytes and ReadQueued return
    // Interrupted instead of starting, and a wait under way ends with
    // Interrupted within about 100 ms: an implementation that blocks must
    // wake that often to look at StopRequested(), as a signal may have
    // been taken by another thread.
    void SetStopRequest(const std::atomic<bool>* stop) { stop_ = stop; }
    bool StopRequested() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }
    bool HasStopRequest() const { return stop_ != nullptr; }

    LinkStatus SendByte(std::uint8_t value)
    {
        TxSlot = value;
        return WriteBytes();
    }

    // The device's answer to the byte just sent: at least one byte, kept in
    // RxBuffer. A link that reports an empty success is simply read again.
    ReadResult AwaitReply()
    {
        for (;;) {
            ReadResult r = ReadQueued(RxBufferSize);
            if (r.status != LinkStatus::Ok || r.count > 0) return r;
        }
    }

    std::uint8_t TxSlot = 0;
    std::array<std::uint8_t, RxBufferSize> RxBuffer{};

private:
    const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace quillmar
