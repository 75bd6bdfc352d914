// SPDX-License-Identifier: MIT
// quillmar-sim as a child process on its own pseudo-terminal, its capture and memories kept.
#pragma once

#include "TempFiles.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillmar::test {

// quillmar-sim as a child process on its own pseudo-terminal, with its
// capture, log and memories kept in a temporary directory. It leaves the
// exclusive flag to its clients, so that a test sees whether the host
// cleared it, unless `clearsExclusive`.
class SimDevice {
public:
    explicit SimDevice(std::vector<std::string> options = {}, bool clearsExclusive = false);
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // The port name a run opens.
    const std::string& Path() const { return path_; }

    // Ends the simulator (SIGTERM) and returns its exit status; idempotent.
    int Stop();
    // Whether the simulator process has ended on its own.
    bool HasExited();

    // Returns once the device has received `count` bytes, or after 4 s.
    void AwaitReceived(std::size_t count) const;

    // What the device received, and its memories; call after Stop().
    std::vector<std::uint8_t> Received() const;
    std::vector<std::string> LogRoles() const;
    // The line settings each client set, as "38400 8N1".
    std::vector<std::string> LineSettings() const;
    std::vector<std::uint8_t> Flash() const;
    std::vector<std::uint8_t> Eeprom() const;

    const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string path_;
};

}  // namespace quillmar::test
