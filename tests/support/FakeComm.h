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
    // USB frames: a write pends until the next one takes the byte, and
    // each control transfer (a line setting, a modem line, a purge) takes
    // one of its own.
    int usbFrameUs = 1000;
    // FTDI's latency timer: the adapter sends what it holds when the
    // buffer is full or the timer runs out, and each packet sent to the
    // PC, data or status alone, starts it again.
    int latencyMs = 16;
    // How the driver takes a WaitCommEvent for EV_TXEMPTY: as a real driver
    // does, refused at once (wine on a handle that is not overlapped),
    // taken and never ended, or taken and left unended one time in
    // `missEvery`.
    enum class TxEvent {
        Given,
        Refused,
        Never,
        MissedSometimes
    } txEvent = TxEvent::Given;
    unsigned missEvery = 20;
    bool highResolutionTimer = true;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION known
    bool ordinaryTimer = true;        // a waitable timer to be had at all
    bool periodHonoured = true;       // timeBeginPeriod(1) takes the timer to 1 ms
    // From this written byte (0-based) on, the adapter takes each byte but
    // nothing leaves the transmitter.
    std::optional<unsigned> transmitterStopsAt;
    // From this written byte on, the adapter takes nothing: a write pends
    // until the port's write time-out ends it with nothing written.
    std::optional<unsigned> writesStallAt;
    bool writeTimeoutIgnored = false;  // ... or for ever
    bool cancelIgnored = false;        // a cancelled call is never ended
    bool timeoutsRefused = false;      // SetCommTimeouts fails
    unsigned long refusedRate = 0;     // SetCommState fails for this rate
    bool settingsRefused = false;      // SetCommState fails always
};

// A Windows serial driver, its adapter and the bootloader behind it, in
// modelled time, in the test program that compiles FakeComm.cpp among its
// own sources. It answers the comm calls on the handle CreateFileA returns
// for `devicePath`, and every sleep, wait, timer and clock the program asks
// kernel32 for while it exists: the program's clock then runs on the
// model's time, which moves only when the program waits or makes a call
// that takes the adapter's time. The system timer has 15.6 ms steps, as
// on Windows by default. One thread, one at a time.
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
    // Sleeps and ordinary timers' waits that ended on a 15.6 ms tick of
    // the system timer rather than their own time.
    unsigned CoarseWaits() const;
    // The system timer's step now: 15.625 ms, or 1 ms while raised.
    double TimerStepMs() const;
    bool PeriodRaised() const;
    unsigned PeriodRaises() const;  // timeBeginPeriod calls so far
    unsigned QueueLooks() const;    // ClearCommError calls so far
    // Calls the program started and left with the driver: cancelled and
    // never ended, or under way when the port was closed.
    unsigned CallsKept() const;

    // Raises `flag` once the modelled time reaches `atMs`.
    void RaiseAt(double atMs, std::atomic<bool>& flag);

    sim::Bootloader& Device();
};

}  // namespace quillmar::test
