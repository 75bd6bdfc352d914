// SPDX-License-Identifier: MIT
// An in-process link whose replies a test scripts to the byte and to the chunk.
#pragma once

#include "VirtualClock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::test {

// An in-process link whose replies a test scripts to the byte and to the
// chunk: each queued chunk is what one read finds waiting, at once.
class ScriptedLink : public VirtualClockLink {
public:
    bool OpenPort(const std::string& portName, long rate) override;
    LinkStatus WriteBytes() override;
    ReadResult ReadQueued(unsigned maximum) override;
    void DiscardQueued() override { chunks_.clear(); }
    void ClosePort() override { ++closes; }
    OpenFailure LastOpenFailure() const override { return openFailure_; }

    // Makes `chunk` the next thing a read finds (reads split it at their maximum).
    void Queue(std::vector<std::uint8_t> chunk);

    // Called with each byte the run sends, to queue the device's answer.
    std::function<void(std::uint8_t, ScriptedLink&)> onSend;
    // What a read reports once nothing is queued.
    LinkStatus whenSilent = LinkStatus::TimedOut;
    bool openSucceeds = true;
    // The port opens but will not take a rate asked for.
    bool rateSucceeds = true;

    std::vector<std::uint8_t> sent;
    std::vector<unsigned> readMaximums;
    std::string openedName;
    long openedRate = -1;
    using LineChange = test::LineChange;
    int opens = 0, closes = 0;

private:
    OpenFailure openFailure_ = OpenFailure::None;
    std::deque<std::vector<std::uint8_t>> chunks_;
};

}  // namespace quillmar::test
