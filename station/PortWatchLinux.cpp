// SPDX-License-Identifier: MIT
// Linux's port watch: inotify on /dev, /dev/serial/by-id and whatever directories the ports are in.
#include "PortWatch.h"

#include "serial/SerialLink.h"

#include <filesystem>
#include <set>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace quillmar {

namespace {

// The directory a path pattern's matches are in, as far as it has no wildcard.
std::string DirectoryOf(const std::string& pattern)
{
    const std::string fixed = pattern.substr(0, pattern.find_first_of("*?["));
    const std::size_t slash = fixed.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : fixed.substr(0, slash);
}

}  // namespace

// Where udev makes nodes and their links, and where the filters' paths are.
struct PortWatch::Events {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::set<std::string> wanted;
    std::set<std::string> watched;

    ~Events()
    {
        if (fd >= 0) close(fd);
    }

    // A directory that is not there yet (by-id before the first adapter)
    // is watched once it is.
    void Watch()
    {
        for (const std::string& directory : wanted) {
            if (watched.count(directory) > 0) continue;
            if (inotify_add_watch(fd, directory.c_str(),
                                  IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB)
                >= 0)
                watched.insert(directory);
        }
    }
};

PortWatch::PortWatch(std::vector<PortFilter> filters, std::vector<std::string> named)
        : filters_(std::move(filters)), named_(std::move(named)), events_(std::make_unique<Events>())
{
    for (const PortFilter& filter : filters_) {
        if (!filter.path.empty()) events_->wanted.insert(DirectoryOf(filter.path));
        if (filter.path.empty() || filter.vendorId || filter.productId || !filter.serial.empty()
            || !filter.product.empty())
            events_->wanted.insert({"/dev", "/dev/serial", "/dev/serial/by-id"});
    }
    for (const std::string& name : named_) events_->wanted.insert(DirectoryOf(DevicePathFor(name)));
}

PortWatch::~PortWatch() = default;

bool PortWatch::Wait(std::chrono::milliseconds limit)
{
    if (events_->fd < 0) {
        poll(nullptr, 0, static_cast<int>(limit.count()));
        return false;
    }
    events_->Watch();
    pollfd in{events_->fd, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(limit.count())) <= 0) return false;
    // What changed does not matter: the next look sees it.
    alignas(inotify_event) char drained[4096];
    while (read(events_->fd, drained, sizeof drained) > 0) {}
    return true;
}

}  // namespace quillmar
