// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace quillmar {

// How a link operation ended. A run goes on only after Ok.
enum class LinkStatus {
    Ok,
    TimedOut,    // no byte arrived within the reply time-out
    PortFailed,  // the port went away or reported an error (adapter pulled)
    Interrupted, // the run's stop request was raised (Ctrl-C)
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
    Busy,          // held by another program, or left exclusive by one that ended
    NotATerminal,  // a file, a directory or another kind of device: not opened
    Console,       // the kernel's console: not opened
    RateRefused,   // opened, but the port would not take the rate asked for
    Other,
};

// The modem lines a reset pulse drives: boards wire the chip's reset to DTR
// (most USB adapters), to RTS, or to neither (reset by hand).
enum class ResetLine { Dtr, Rts, DtrAndRts, None };

constexpr unsigned RxBufferSize = 4096;
constexpr int DefaultReplyTimeoutMs = 5000;

// The serial line as a programming run sees it. The run owns one link from
// its start to its end; a test can stand a scripted link in its place.
class Link {
public:
    virtual ~Link() = default;

    virtual bool OpenPort(const std::string& portName, const std::string& baudText) = 0;
    // Sets exactly this rate on the open port: any of BaudRates
    // (SerialLink.h), beyond the table the baud text chooses from. False
    // when the port or its driver refuses it; the port stays open.
    virtual bool SetBaudRate(long rate) = 0;
    // The reset pulse: the chosen lines asserted for 100 ms, then cleared,
    // and 100 ms more before it returns. None returns at once. A line
    // without modem control (a pseudo-terminal) simply resets nothing.
    virtual void PulseReset(ResetLine lines) = 0;
    void PulseDtr() { PulseReset(ResetLine::Dtr); }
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
