// SPDX-License-Identifier: MIT
// One look at the ports a station serves: which came and which went since the last.
#include "PortWatch.h"

#include "serial/SerialLink.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quillmar {

namespace {

// Where a name leads; a COM name, which is no file, stands for itself.
std::string DeviceOf(const std::string& name)
{
    // The error_code overload does not throw: a path that does not exist, as for a COM name or a
    // node that has just vanished, sets `ec`, and the name itself is returned.
    std::error_code ec;
    const std::filesystem::path device = std::filesystem::canonical(DevicePathFor(name), ec);
    return ec ? name : device.string();
}

}  // namespace

// Builds the list of ports there now, named ones first and then the filters' matches, and compares
// it with the list the last look kept. The first look has nothing to compare with, so every port
// found counts as appeared.
PortWatch::Changes PortWatch::Look()
{
    const std::vector<PortInfo> ports = ListSerialPorts();
    std::vector<std::string> names;
    bool allThere = true;
    for (const std::string& name : named_) {
        const bool there = !PathsMatching(DevicePathFor(name), ports).empty();
        allThere = allThere && there;
        if (there) names.push_back(name);
    }
    if (!filters_.empty()) {
        const std::vector<std::string> matching = MatchingPorts(filters_, ports);
        // One match is enough for all the filters together; without filters only the named ports
        // decide.
        allThere = allThere && !matching.empty();
        // A port both named and matched by a filter under the same name is listed once.
        for (const std::string& port : matching)
            if (std::find(names.begin(), names.end(), port) == names.end()) names.push_back(port);
    }
    allThere_ = allThere;

    std::vector<std::pair<std::string, std::string>> now;
    for (const std::string& name : names) now.emplace_back(name, DeviceOf(name));
    Changes changes;
    // Name and device are compared as a pair. A link that led to /dev/ttyUSB0 and now leads to
    // /dev/ttyUSB1 matches in neither direction, so its name lands in both `gone` and `appeared`.
    for (const auto& before : present_)
        if (std::find(now.begin(), now.end(), before) == now.end()) changes.gone.push_back(before.first);
    for (const auto& port : now)
        if (std::find(present_.begin(), present_.end(), port) == present_.end()) changes.appeared.push_back(port.first);
    present_ = std::move(now);
    return changes;
}

std::vector<std::string> PortWatch::Present() const
{
    std::vector<std::string> names;
    for (const auto& port : present_) names.push_back(port.first);
    return names;
}

bool PortWatch::AllThere() const
{
    return allThere_;
}

bool WaitForPorts(const std::vector<PortFilter>& filters, const std::vector<std::string>& named,
                  std::chrono::milliseconds limit, const std::atomic<bool>& stop)
{
    PortWatch watch(filters, named);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Looking comes before the deadline is checked, so even a limit of zero gets one look.
        watch.Look();
        if (watch.AllThere()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || stop.load()) return false;
        // Capped by the time left: with 100 ms to go it waits 100 ms, not the full 250.
        watch.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min<std::chrono::steady_clock::duration>(PortWatch::Interval, deadline - now)));
    }
}

}  // namespace quillmar
