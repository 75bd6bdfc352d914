// SPDX-License-Identifier: MIT
// The simulator's bootloader on a pseudo-terminal: its settings, faults, traces and loop.
#pragma once

#include "Bootloader.h"
#include "PseudoTerminal.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::sim {

struct DeviceSettings {
    bool raw = true;
    long baud = 0;            // 0: no pacing, everything goes out at once
    bool followLine = false;  // pace at the rate each client set on the line
    int replyDelayMs = 0;
    // Received-byte indices whose replies get replyDelayMs; empty: all.
    std::vector<std::uint64_t> delayAt;
    unsigned junk = 0;  // unsolicited bytes sent to every new client
    bool once = false;
    bool keepExclusive = false;  // leave a flag a client left set, as most pty servers do
    // Timing and line faults; the counts run over the process lifetime.
    bool silent = false;
    std::optional<std::uint64_t> stopAfter;
    std::optional<std::uint64_t> hangupAfter;
    std::optional<std::uint64_t> hangupAfterSent;  // cuts a read-back mid-stream
    int lateMs = 0;                                // bytes of the first lateMs after the link came up go unheard
    std::string linkPath;
    std::string logPath;
    std::string capturePath;
    std::string lineLogPath;  // each client's line settings, a line each
    std::string flashOut;
    std::string eepromOut;
};

// Runs the bootloader on a pseudo-terminal until a signal, the hang-up
// fault or, with `once`, the end of the first client. Each client that
// closes the line counts as a device reset.
class PtyDevice {
public:
    PtyDevice(Bootloader& device, DeviceSettings settings);
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;
    ~PtyDevice();

    // The exit status.
    int Run();

private:
    using Nanos = std::int64_t;  // on CLOCK_MONOTONIC

    struct Inbound {
        std::uint8_t byte;
        Nanos arrival;
    };
    struct Outbound {
        Nanos due;
        std::vector<std::uint8_t> bytes;
    };
    enum class Outcome {
        ClientLeft,
        Signalled,
        HungUp,
        Failed
    };

    bool OpenTraces();
    bool WaitForClient();
    Outcome RunSession();
    void EndSession();
    bool ReadInput();
    void FirstByteOfSession();
    bool ProcessDue(Nanos now);
    bool Handle(std::uint8_t byte, Nanos at);
    Nanos ProcessTime(const Inbound& in) const;
    void Schedule(Nanos ready, const std::vector<std::uint8_t>& bytes);
    void QueueDue(Nanos now);
    bool WritePending();
    std::optional<Nanos> NextDeadline() const;
    void FlushTraces();
    bool SaveMemories();

    Bootloader& device_;
    DeviceSettings settings_;
    PseudoTerminal pty_;
    std::FILE* log_ = nullptr;
    std::FILE* capture_ = nullptr;
    std::FILE* lineLog_ = nullptr;
    Nanos byteNs_ = 0;           // wire time of one byte at the paced baud rate
    bool sessionHeard_ = false;  // a byte of this client's has come

    std::uint64_t received_ = 0;
    std::uint64_t sent_ = 0;
    std::deque<Inbound> inbox_;
    std::deque<Inbound> carried_;  // read as one client left, kept for the next
    std::deque<Outbound> outbox_;
    std::vector<std::uint8_t> unwritten_;  // due, but not yet taken by the kernel
    Nanos lastProcessed_ = 0;
    Nanos busyUntil_ = 0;  // the device answers one byte before taking the next
    Nanos lineFree_ = 0;   // end of the last byte put on the outgoing wire
    Nanos awakeAt_ = 0;    // when a late bootloader starts to listen
};

}  // namespace quillmar::sim
