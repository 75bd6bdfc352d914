// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace quillmar::test {

// A pseudo-terminal whose far end the test holds, for exercising the link
// without a device.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int Master() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }
    void CloseMaster();

private:
    int master_ = -1;
    std::string slavePath_;
};

// Another program's hold on a port the usual Unix way: the exclusive flag,
// and no lock. Cleared again when it goes.
class ExclusiveHolder {
public:
    explicit ExclusiveHolder(const std::string& path);
    ~ExclusiveHolder();
    ExclusiveHolder(const ExclusiveHolder&) = delete;
    ExclusiveHolder& operator=(const ExclusiveHolder&) = delete;

    int Flag() const;  // its TIOCGEXCL: 1 while set

private:
    int fd_ = -1;
};

// The exclusive flag of the port `path`, seen from a fresh open (refused
// by the flag to anyone but root); -1 when it cannot be told.
int ExclusiveFlag(const std::string& path);

}  // namespace quillmar::test
