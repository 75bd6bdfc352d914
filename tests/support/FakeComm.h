// SPDX-License-Identifier: MIT
// A Windows serial driver, USB adapter and bootloader in modelled time, for the Win32 link's tests.
#pragma once

#include "sim/Bootloader.h"

#include <atomic>
#include <optional>
#include <string>

namespace quillmar::test {

// What a real Windows PC with a USB serial adapter does that wine hides.
struct DriverModel {
    int usbFrameUs = 1000;  // a written byte waits for the next USB frame
    int latencyMs = 16;     // the adapter holds what the device sends this long
    // How the driver takes a WaitCommEvent for EV_TXEMPTY: as a real driver
    // does, refused at once (wine on a handle that is not overlapped), or
    // taken and never ended.
    enum class TxEvent {
        Given,
        Refused,
        Never
    } txEvent = TxEvent::Given;
    bool highResolutionTimer = true;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION known
    bool periodHonoured = true;       // timeBeginPeriod(1) takes the timer to 1 ms
    // From this written byte (0-based) on, nothing leaves the transmitter.
    std::optional<unsigned> transmitterStopsAt;
};

// A Windows serial driver, its adapter and the bootloader behind it, in
// modelled time, in the test program that compiles FakeComm.cpp among its
// own sources. It answers the comm calls on the handle CreateFileA returns
// for `devicePath`, and every sleep, wait, timer and clock the program asks
// kernel32 for while it exists: the program's clock then runs on the
// model's time, which moves only when the program waits. The system timer
// has 15.6 ms steps, as on Windows by default. One thread, one at a time.
class FakeComm {
public:
    FakeComm(const std::string& devicePath, DriverModel model);
    ~FakeComm();
    FakeComm(const FakeComm&) = delete;
    FakeComm& operator=(const FakeComm&) = delete;

    // Modelled time since the model began.
    double NowMs() const;
    // The line's own time so far: every character sent and received.
    double LineMs() const;
    // How long the program was late to see what had happened on the line
    // (a byte gone, a reply come) or slept past what it asked for: the run's
    // time less this is what the line and the adapter alone need.
    double LateMs() const;
    // Waits that ended on a 15.6 ms tick of the system timer, not on their
    // event or their own time (sleeps, timeouts, ordinary timers).
    unsigned CoarseWaits() const;
    // Whether the system timer is at 1 ms now.
    bool PeriodRaised() const;

    // Raises `flag` once the modelled time reaches `atMs`.
    void RaiseAt(double atMs, std::atomic<bool>& flag);

    sim::Bootloader& Device();
};

}  // namespace quillmar::test
