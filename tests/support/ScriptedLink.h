// SPDX-License-Identifier: MIT
#pragma once

#include "serial/Link.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::test {

// An in-process link whose replies a test scripts to the byte and to the
// chunk: each queued chunk is what one read finds waiting.
class ScriptedLink : public Link {
public:
    bool OpenPort(const std::string& portName, const std::string& baudText) override;
    bool SetBaudRate(long rate) override
    {
        ratesSet.push_back(rate);
        return rateSucceeds;
    }
    void SetModemLines(ModemLines lines, bool asserted) override { lineChanges.push_back({lines, asserted, nowMs}); }
    // On the virtual clock, which only waits move.
    LinkStatus Wait(int ms) override
    {
        if (StopRequested()) return LinkStatus::Interrupted;
        nowMs += static_cast<std::uint64_t>(ms);
        return LinkStatus::Ok;
    }
    LinkStatus WriteBytes() override;
    ReadResult ReadQueued(unsigned maximum) override;
    void DiscardQueued() override { chunks_.clear(); }
    void ClosePort() override { ++closes; }

    // Makes `chunk` the next thing a read finds (reads split it at their maximum).
    void Queue(std::vector<std::uint8_t> chunk);

    // Called with each byte the run sends, to queue the device's answer.
    std::function<void(std::uint8_t, ScriptedLink&)> onSend;
    // What a read reports once nothing is queued.
    LinkStatus whenSilent = LinkStatus::TimedOut;
    bool openSucceeds = true;
    bool rateSucceeds = true;

    std::vector<std::uint8_t> sent;
    std::vector<unsigned> readMaximums;
    std::string openedName, openedBaud;
    std::vector<long> ratesSet;
    struct LineChange {
        ModemLines lines;
        bool asserted;
        std::uint64_t atMs;
        bool operator==(const LineChange&) const = default;
    };
    std::vector<LineChange> lineChanges;
    std::uint64_t nowMs = 0;
    std::optional<std::uint64_t> firstSentAtMs;
    int opens = 0, closes = 0;

private:
    std::deque<std::vector<std::uint8_t>> chunks_;
};

}  // namespace quillmar::test
