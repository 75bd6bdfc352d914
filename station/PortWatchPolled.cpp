// SPDX-License-Identifier: MIT
// The port watch where the system tells nothing of ports coming and going: a plain sleep.
#include "PortWatch.h"

#include <thread>

namespace quillmar {

// Where the system says nothing of ports that come and go (Windows'
// SERIALCOMM key, another POSIX system), they are simply looked at again.
struct PortWatch::Events {};

PortWatch::PortWatch(std::vector<PortFilter> filters, std::vector<std::string> named)
        : filters_(std::move(filters)), named_(std::move(named))
{}

PortWatch::~PortWatch() = default;

bool PortWatch::Wait(std::chrono::milliseconds limit)
{
    std::this_thread::sleep_for(limit);
    return false;
}

}  // namespace quillmar
