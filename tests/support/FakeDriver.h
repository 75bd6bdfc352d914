// SPDX-License-Identifier: MIT
// A pty's serial driver as a test wants it: TIOCGSERIAL flags, a stuck transmit queue, modem lines.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quillmar::test {

// A serial driver's own state for one pseudo-terminal, for what a pty
// cannot show: the serial flags of TIOCGSERIAL and a transmit queue that
// stops emptying. It answers the ioctl calls made on that device in the
// test program that compiles FakeDriver.cpp among its own sources, and
// passes every other call to the system. One at a time.
class FakeDriver {
public:
    explicit FakeDriver(const std::string& devicePath, int serialFlags = 0);
    ~FakeDriver();
    FakeDriver(const FakeDriver&) = delete;
    FakeDriver& operator=(const FakeDriver&) = delete;

    // From the query-th (0-based) look at the output queue on, a byte
    // stays in it for good.
    void StickTransmitterAt(unsigned query);
    // Raises `signal` as the exclusive flag is next cleared, just before.
    void RaiseBeforeClearingExclusive(int signal);

    int SerialFlags() const;
    int ClosingWait() const;

    // The modem lines asserted (TIOCMBIS) and cleared (TIOCMBIC), in order.
    struct ModemChange {
        bool asserted;
        int lines;  // TIOCM_DTR, TIOCM_RTS
        std::chrono::steady_clock::time_point at;
    };
    std::vector<ModemChange> ModemChanges() const;
};

}  // namespace quillmar::test
