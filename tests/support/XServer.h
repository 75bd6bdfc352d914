// SPDX-License-Identifier: MIT
// An X server of the test's own (Xvfb), for what only a real display shows.
#pragma once

#include <string>
#include <sys/types.h>

namespace quillmar::test {

// An X server of the test's own (Xvfb), for what only a real display
// shows: started on a free display number, ended with the object.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N", for DISPLAY; empty when Xvfb could not be started.
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace quillmar::test
