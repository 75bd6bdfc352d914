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

}  // namespace quillmar::test
