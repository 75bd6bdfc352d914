// SPDX-License-Identifier: MIT
// A whole run of the Win32 link on the modelled driver, adapter and
// bootloader (tests/support/FakeComm): 6144 flash bytes and 512 EEPROM
// bytes written and verified, at 19200 and 115200 baud, with the adapter's
// latency timer at 16 ms and at 1 ms, for the transmit wait the link had
// (the output count watched in the system timer's 15.6 ms steps) and the
// one it has, on drivers that give EV_TXEMPTY, refuse it (the count
// watched on a high-resolution timer or one at 1 ms), take the wait and
// never end it, or leave one wait in 20 unended. The floor is what the
// line and the adapter alone need: the event's run less every moment the
// PC was late to see what had happened. Run under wine; prints a Markdown
// table, exits 1 when a wait but the old is over 1.10 x the floor at 1 ms.
#include "run/Plan.h"
#include "run/RunDriver.h"
#include "serial/SerialLink.h"
#include "tests/support/FakeComm.h"
#include "tests/support/RecordingFeedback.h"

#include <cstdio>
#include <memory>

using namespace quillmar;
using namespace quillmar::test;

namespace {

struct Wait {
    const char* name;
    DriverModel::TxEvent txEvent;
    bool highResolutionTimer;
    bool periodHonoured;
    bool old;  // the former wait, kept for comparison, not held to the target
};

using TxEvent = DriverModel::TxEvent;
constexpr Wait Waits[] = {
    {"old: count watched in 15.6 ms steps", TxEvent::Refused, false, false, true},
    {"EV_TXEMPTY", TxEvent::Given, true, true, false},
    {"EV_TXEMPTY refused: count watched, high-resolution timer", TxEvent::Refused, true, true, false},
    {"EV_TXEMPTY refused: count watched, timer at 1 ms", TxEvent::Refused, false, true, false},
    {"EV_TXEMPTY taken, never ended", TxEvent::Never, true, true, false},
    {"EV_TXEMPTY missed once in 20", TxEvent::MissedSometimes, true, true, false},
};

struct Figures {
    double runMs;
    double floorMs;
    double lineMs;
    bool ok;
};

std::vector<std::uint8_t> Pattern(std::size_t size)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = 0; k < size; ++k) bytes.push_back(static_cast<std::uint8_t>(k * 37 + 11));
    return bytes;
}

Figures Run(const Wait& wait, long baud, int latencyMs)
{
    DriverModel model;
    model.txEvent = wait.txEvent;
    model.highResolutionTimer = wait.highResolutionTimer;
    model.periodHonoured = wait.periodHonoured;
    model.latencyMs = latencyMs;
    FakeComm driver(DevicePathFor("COM42"), model);

    PlanRequest request;
    request.baud = baud;
    request.memories[Memory::Flash] = {.image = "flash.bin", .bytes = Pattern(6144)};
    request.memories[Memory::Eeprom] = {.image = "eeprom.bin", .bytes = Pattern(512)};
    request.format = ImageFormat::Raw;
    request.verify = true;
    const Plan plan = std::get<Plan>(MakePlan(request));
    RecordingFeedback feedback;
    SerialLink link(plan.replyTimeoutMs);
    const RunOutcome outcome = RunProgramming(plan, "COM42", feedback, link);
    const bool ok = !outcome.errorShown && !outcome.verifyFailed && outcome.memories[Memory::Flash].verified
        && outcome.memories[Memory::Eeprom].verified;
    return {driver.NowMs(), driver.NowMs() - driver.LateMs(), driver.LineMs(), ok};
}

}  // namespace

int main()
{
    std::printf("| baud | latency | wait | run | floor | run / floor | line alone |\n");
    std::printf("|---:|---:|---|---:|---:|---:|---:|\n");
    bool met = true;
    for (const long baud : {19200L, 115200L}) {
        for (const int latency : {16, 1}) {
            const double floorMs = Run(Waits[1], baud, latency).floorMs;
            for (const Wait& wait : Waits) {
                const Figures f = Run(wait, baud, latency);
                const double ratio = f.runMs / floorMs;
                std::printf("| %ld | %d ms | %s | %.2f s | %.2f s | %.3f | %.2f s |\n", baud, latency, wait.name,
                            f.runMs / 1000, floorMs / 1000, ratio, f.lineMs / 1000);
                if (!f.ok) {
                    std::printf("the run did not program and verify both memories\n");
                    met = false;
                }
                if (latency == 1 && !wait.old && ratio > 1.10) met = false;
            }
        }
    }
    std::printf("\ntarget: every wait but the old within 1.10 x the floor at 1 ms latency: %s\n",
                met ? "met" : "MISSED");
    return met ? 0 : 1;
}
