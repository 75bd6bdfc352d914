// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quillmar {

// How a link operation ended. A run goes on only after Ok.
enum class LinkStatus {
    Ok,
    TimedOut,    // no byte arrived within the reply time-out
    PortFailed,  // the port went away or reported an error (adapter pulled)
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
    Other,
};

constexpr unsigned RxBufferSize = 4096;
constexpr int DefaultReplyTimeoutMs = 5000;

// The serial line as a programming run sees it. The run owns one link from
// its start to its end; a test can stand a scripted link in its place.
class Link {
public:
    virtual ~Link() = default;

    virtual bool OpenPort(const std::string& portName, const std::string& baudText) = 0;
    virtual void PulseDtr() = 0;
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
};

}  // namespace quillmar
