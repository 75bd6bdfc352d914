// SPDX-License-Identifier: MIT
// An in-process link to the simulator's engine on a virtual clock, exact to the millisecond.
#pragma once

#include "VirtualClock.h"
#include "sim/Bootloader.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::test {

// A link to the simulator's protocol engine on a virtual clock: replies
// arrive at a time, a read takes everything that has arrived (so pieces
// that arrive together are read together), and a read that finds nothing
// waits up to the reply time-out for the next arrival. A byte takes
// `byteMs` to leave, a wait its length, a read the time until something
// arrives; so a run's timing rules hold or fail to the millisecond, and a
// run of minutes takes none.
class ClockedLink : public VirtualClockLink {
public:
    explicit ClockedLink(int replyTimeoutMs = DefaultReplyTimeoutMs, sim::Bootloader device = sim::Bootloader(0));

    bool OpenPort(const std::string& portName, long rate) override;
    // A reset line asserted holds the chip in reset: whatever it was doing is gone.
    void SetModemLines(ModemLines lines, bool asserted) override;
    LinkStatus WriteBytes() override;
    ReadResult ReadQueued(unsigned maximum) override;
    void DiscardQueued() override;
    void ClosePort() override;

    // Bytes that reach the host at `atMs` unasked.
    void Deliver(std::uint64_t atMs, std::vector<std::uint8_t> bytes);

    // The device and the line, by the index of a byte the run sends.
    std::map<std::size_t, std::uint64_t> replyDelayMs;  // its answer comes this much later
    std::optional<std::size_t> silentFrom;              // it and every later byte go unanswered
    std::optional<std::size_t> transmitterStopsAt;      // it never leaves: the write fails after the time-out
    std::optional<std::size_t> hangsUpAfter;            // the port is gone once this many bytes have arrived

    std::uint64_t byteMs = 1;
    bool openSucceeds = true;

    std::vector<std::uint8_t> sent;       // what the device received
    std::vector<std::uint64_t> leftAtMs;  // when each of those had left
    std::uint64_t lastTakenAtMs = 0;      // when a read last took bytes
    int opens = 0, closes = 0;

    sim::Bootloader& Device() { return device_; }
    int ReplyTimeoutMs() const { return replyTimeoutMs_; }

    struct Piece {
        std::uint64_t atMs;
        std::vector<std::uint8_t> bytes;
    };

protected:
    // The device's answer to byte `index`, with the times its pieces arrive.
    virtual void Shape(std::size_t index, std::vector<Piece>& pieces);
    // Everything the device sent so far has arrived and been read.
    bool AllTaken();
    bool IsOpen() const { return open_; }

private:
    void Arrive();

    int replyTimeoutMs_;
    sim::Bootloader device_;
    bool open_ = false, gone_ = false;
    std::multimap<std::uint64_t, std::vector<std::uint8_t>> pending_;  // by arrival time
    std::deque<std::uint8_t> arrived_;
};

}  // namespace quillmar::test
