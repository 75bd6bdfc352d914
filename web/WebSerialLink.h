// SPDX-License-Identifier: MIT
// The page's link through Web Serial, every wait handed back to the browser.
#pragma once

#include "serial/Link.h"

#include <string>

namespace quillmar {

// The port the page's user picked in the browser's chooser (or the tests'
// stand-in for it), reached through Web Serial. Every wait hands control
// back to the browser (ASYNCIFY), so the page keeps painting while the run
// blocks in it. The port is the page's: the port name is not looked at.
class WebSerialLink final : public Link {
public:
    explicit WebSerialLink(int replyTimeoutMs = DefaultReplyTimeoutMs) : replyTimeoutMs_(replyTimeoutMs) {}
    ~WebSerialLink() override;
    WebSerialLink(const WebSerialLink&) = delete;
    WebSerialLink& operator=(const WebSerialLink&) = delete;

    bool OpenPort(const std::string& portName, long rate) override;
    void SetModemLines(ModemLines lines, bool asserted) override;
    // The browser's own timer: a blocking sleep would stop the page.
    LinkStatus Wait(int ms) override;
    LinkStatus WriteBytes() override;
    ReadResult ReadQueued(unsigned maximum) override;
    void DiscardQueued() override;
    void ClosePort() override;
    OpenFailure LastOpenFailure() const override { return failure_; }

private:
    int replyTimeoutMs_;
    bool open_ = false;
    OpenFailure failure_ = OpenFailure::None;
};

}  // namespace quillmar
