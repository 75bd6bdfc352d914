// SPDX-License-Identifier: MIT
#pragma once

#include "Link.h"

#include <memory>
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

// The baud rate the baud text selects, or 0 when the port keeps its rate.
// Follows atol: leading blanks, optional sign, digits; anything else is 0.
// Only the window's table (1200 ... 115200) is selected.
long SelectedBaudRate(const std::string& baudText);

// Every rate a front end may ask for exactly: the window's table and the
// fast ones AVRs run at (250000, 500000 and 1000000 divide 16 MHz evenly).
inline constexpr long BaudRates[] = {1200,   2400,   4800,   9600,   19200,  38400,  57600,
                                     115200, 230400, 250000, 460800, 500000, 921600, 1000000};

// The real serial line.
class SerialLink final : public Link {
public:
    explicit SerialLink(int replyTimeoutMs = DefaultReplyTimeoutMs);
    SerialLink(int replyTimeoutMs, const DeviceTables& tables);
    ~SerialLink() override;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    bool OpenPort(const std::string& portName, const std::string& baudText) override;
    bool SetBaudRate(long rate) override;
    void SetModemLines(ModemLines lines, bool asserted) override;
    LinkStatus Wait(int ms) override;
    LinkStatus WriteBytes() override;
    ReadResult ReadQueued(unsigned maximum) override;
    void DiscardQueued() override;
    void ClosePort() override;

    OpenFailure LastOpenFailure() const override;
    bool IsOpen() const;

private:
    int replyTimeoutMs_;
    std::unique_ptr<PortState> state_;
};

}  // namespace quillmar
