// SPDX-License-Identifier: MIT
// The faults a fuzz input names, and the clocked link that brings them on a run.
#pragma once

#include "tests/support/ClockedLink.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::fuzz {

// What the fuzzer's input does to one numbered operation.
struct ReadFault {
    enum Kind {
        ZeroReads,
        TimedOut,
        PortFailed
    } kind;
    unsigned count = 1;  // ZeroReads: empty successful reads before this one
};
enum class WriteFault {
    PortFailed,
    TimedOut
};
struct ReplyFault {
    enum Kind {
        Drop,
        Corrupt,
        Truncate,
        AppendJunk,
        Delay,
        Split,
        PrependJunk
    } kind;
    std::uint32_t arg = 0;
};

// Bytes the device sends on its own, at a time after the port opened.
struct Babble {
    std::uint64_t afterMs;
    std::vector<std::uint8_t> bytes;
};

// Operations are named by the conversation: a byte by its index in what
// the run sends, a read by the index of the last byte sent before it and
// its number among the reads since.
struct Faults {
    std::map<std::pair<std::uint32_t, std::uint32_t>, ReadFault> reads;
    std::map<std::uint32_t, WriteFault> writes;        // the write of that byte
    std::multimap<std::uint32_t, ReplyFault> replies;  // the device's answer to it
    std::vector<Babble> babble;
};

// The tests' clocked link, its device on a 50 ms erase, with faults that
// bend replies, reads and writes. Breaks of the Link contract by the run
// (use after a failure or after the close, no end) abort the process.
class FuzzLink final : public test::ClockedLink {
public:
    FuzzLink(Faults faults, int timeoutMs, bool openSucceeds);

    bool OpenPort(const std::string& portName, long rate) override;
    void SetModemLines(ModemLines lines, bool asserted) override;
    LinkStatus Wait(int ms) override;
    LinkStatus WriteBytes() override;
    ReadResult ReadQueued(unsigned maximum) override;
    void DiscardQueued() override;
    void ClosePort() override;

    struct Delivery {
        std::size_t afterSent;  // bytes sent when the read took it
        std::vector<std::uint8_t> bytes;
    };

    // With a good device: every byte goes out only once everything the
    // device sent so far has arrived and been taken.
    bool strictPacing = false;

    std::vector<Delivery> deliveries;
    std::optional<LinkStatus> failure;  // the first operation that did not end Ok
    bool failedWriting = false;         // ... was a write
    std::size_t failedAfterSent = 0;    // ... with this many bytes sent

    // Everything the run read while `count` bytes had been sent.
    std::vector<std::uint8_t> DeliveredAfter(std::size_t count) const;

private:
    void Shape(std::size_t index, std::vector<Piece>& pieces) override;
    void Operation();
    void Fail(LinkStatus status, bool writing);

    Faults faults_;
    std::uint32_t readsSinceSend_ = 0;
    unsigned zeroReads_ = 0;
    std::uint64_t operations_ = 0;
};

}  // namespace quillmar::fuzz
