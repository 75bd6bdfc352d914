// SPDX-License-Identifier: MIT
// The virtual clock the in-process links share: exact waits, modem line changes, timed stops.
#pragma once

#include "serial/Link.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmar::test {

// A modem line set on the virtual clock, and when.
struct LineChange {
    ModemLines lines;
    bool asserted;
    std::uint64_t atMs;
    bool operator==(const LineChange&) const = default;
};

// The clock of the in-process links: it moves only when the link says
// time passes, so waits cost nothing and their lengths are exact. A stop
// request can be raised at a moment of it.
class VirtualClockLink : public Link {
public:
    void SetModemLines(ModemLines lines, bool asserted) override { lineChanges.push_back({lines, asserted, nowMs}); }
    LinkStatus Wait(int ms) override
    {
        if (Stopped() || !AdvanceTo(nowMs + static_cast<std::uint64_t>(ms))) return LinkStatus::Interrupted;
        return LinkStatus::Ok;
    }

    // A stop request raised `ms` after byte `afterByte` has left, or after
    // the port opened; the run must be given `stop` as its stop request.
    struct StopMoment {
        std::optional<std::size_t> afterByte;
        std::uint64_t ms = 0;
    };
    std::optional<StopMoment> stopAt;
    std::atomic<bool> stop{false};

    std::uint64_t nowMs = 0;
    std::vector<LineChange> lineChanges;
    std::optional<std::uint64_t> firstSentAtMs;  // when the first write began

protected:
    void Opened()
    {
        if (stopAt && !stopAt->afterByte) stopAtMs_ = nowMs + stopAt->ms;
    }
    void Sending()
    {
        if (!firstSentAtMs) firstSentAtMs = nowMs;
    }
    void Left(std::size_t index)
    {
        if (stopAt && stopAt->afterByte == index) stopAtMs_ = nowMs + stopAt->ms;
    }
    bool Stopped()
    {
        if (stopAtMs_ && *stopAtMs_ <= nowMs) stop = true;
        return StopRequested();
    }
    // Moves the clock to `untilMs`, unless the stop request's moment comes first.
    bool AdvanceTo(std::uint64_t untilMs)
    {
        if (stopAtMs_ && *stopAtMs_ <= untilMs) {
            nowMs = std::max(nowMs, *stopAtMs_);
            if (Stopped()) return false;
        }
        nowMs = std::max(nowMs, untilMs);
        return true;
    }

private:
    std::optional<std::uint64_t> stopAtMs_;
};

}  // namespace quillmar::test
