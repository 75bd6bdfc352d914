// SPDX-License-Identifier: MIT
// The ports a station serves, watched: what came and went, and --wait's wait for them.
#pragma once

#include "ports/PortFilter.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quillmar {

// The ports a station serves, looked at again and again: the filters'
// matches and the ports named, as far as they exist. A name that comes to
// lead to another device (an adapter unplugged and another plugged in
// between two looks) has gone and come back.
class PortWatch {
public:
    // Often enough that a board plugged in waits for nobody, rarely enough
    // that the looks cost nothing.
    static constexpr std::chrono::milliseconds Interval{250};

    PortWatch(std::vector<PortFilter> filters, std::vector<std::string> named);
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    struct Changes {
        std::vector<std::string> appeared;
        std::vector<std::string> gone;
    };
    // One look now: what came and what went since the last.
    Changes Look();

    // Ports there at the last look, in the order found.
    std::vector<std::string> Present() const;
    // Whether every port named is there and, with filters, one of theirs.
    bool AllThere() const;

    // Returns after `limit`, or sooner, with true, where the system says
    // that a port may have come or gone (Linux: a change in a directory the
    // ports are in), so that a board plugged in is found at once.
    bool Wait(std::chrono::milliseconds limit);

private:
    struct Events;  // each system's own

    std::vector<PortFilter> filters_;
    std::vector<std::string> named_;
    std::vector<std::pair<std::string, std::string>> present_;  // name, the device it leads to
    bool allThere_ = false;
    std::unique_ptr<Events> events_;
};

// --wait: looks until the ports are there or `limit` has passed (or a
// stop is asked for); whether they are.
bool WaitForPorts(const std::vector<PortFilter>& filters, const std::vector<std::string>& named,
                  std::chrono::milliseconds limit, const std::atomic<bool>& stop);

}  // namespace quillmar
