// SPDX-License-Identifier: MIT
// The real serial line, SerialLink, and the port names and baud texts it opens by.
#pragma once

#include "BaudRates.h"
#include "Link.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmar {

// The platform's view of one open serial port, for the length of a run.
struct PortState;
// Where the system describes its devices (TerminalDevice.h, POSIX only).
struct DeviceTables;

// Translates the window's port names: "COMn" stands for the n-th native
// serial port (on Windows, \\.\COMn); any other text names a device path
// as typed.
std::string DevicePathFor(const std::string& portName);

// The other way round: "COMn" for the n-th native port's device path, empty
// for any other path.
std::string ComNameFor(const std::string& devicePath);

// The real serial line.
class SerialLink final : public Link {
public:
    explicit SerialLink(int replyTimeoutMs = DefaultReplyTimeoutMs);
    SerialLink(int replyTimeoutMs, const DeviceTables& tables);
    ~SerialLink() override;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    bool OpenPort(const std::string& portName, long rate) override;
    void SetModemLines(ModemLines lines, bool asserted) override;
    LinkStatus Wait(int ms) override;
    LinkStatus WriteBytes() override;
    ReadResult ReadQueued(unsigned maximum) override;
    void DiscardQueued() override;
    void ClosePort() override;

    OpenFailure LastOpenFailure() const override;
    bool IsOpen() const;

    // Called each time the port has opened, before anything is sent.
    void OnOpened(std::function<void()> opened) { opened_ = std::move(opened); }
    // Called once a port's driver has missed the transmit-empty event so
    // often that the link watches its output count instead (Windows).
    void OnTransmitEventMissed(std::function<void()> missed) { eventMissed_ = std::move(missed); }
    // The adapter's latency timer as the open port has it, after the
    // link's low-latency request, where the system tells (Linux's sysfs).
    std::optional<unsigned> LatencyTimerMs() const;

private:
    std::function<void()> opened_;
    std::function<void()> eventMissed_;
    int replyTimeoutMs_;
    std::unique_ptr<PortState> state_;
};

}  // namespace quillmar
