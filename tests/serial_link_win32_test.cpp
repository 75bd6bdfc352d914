// SPDX-License-Identifier: MIT
// The Win32 link under wine on a modelled driver, adapter and bootloader
// (FakeComm), for what wine on a pseudo-terminal cannot show: a transmit
// queue that takes time to empty, a system timer of 15.6 ms steps, an
// adapter's latency timer, a transmitter that stops.
#include "serial/SerialLink.h"
#include "support/FakeComm.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace quillmar;
using namespace quillmar::test;

namespace {

const std::string Port = "COM42";

struct WaitKind {
    const char* name;
    DriverModel::TxEvent txEvent;
    bool highResolutionTimer;
};

// The event where the driver gives it; the output count's watch where it
// refuses it, with a high-resolution timer and with the timer at 1 ms.
constexpr WaitKind Kinds[] = {
    {"EV_TXEMPTY", DriverModel::TxEvent::Given, true},
    {"watch, high-resolution timer", DriverModel::TxEvent::Refused, true},
    {"watch, timer at 1 ms", DriverModel::TxEvent::Refused, false},
};

DriverModel Model(const WaitKind& kind, int latencyMs = 1)
{
    DriverModel m;
    m.txEvent = kind.txEvent;
    m.highResolutionTimer = kind.highResolutionTimer;
    m.latencyMs = latencyMs;
    return m;
}

}  // namespace

// Each greeting byte costs what the modelled line costs: the USB frame,
// the character each way and the adapter's latency, and nothing waits on
// the system timer's 15.6 ms steps.
TEST(SerialLinkWin32, EachByteCostsTheLineNotTheSystemTimer)
{
    for (const WaitKind& kind : Kinds) {
        SCOPED_TRACE(kind.name);
        FakeComm driver(DevicePathFor(Port), Model(kind));
        SerialLink link(1000);
        ASSERT_TRUE(link.OpenPort(Port, 19200));
        for (char command : {'b', 'i', 'v'}) {
            const double before = driver.NowMs();
            ASSERT_EQ(link.SendByte(static_cast<std::uint8_t>(command)), LinkStatus::Ok);
            const ReadResult reply = link.AwaitReply();
            ASSERT_EQ(reply.status, LinkStatus::Ok);
            // 1 ms frame + 0.52 ms out + 0.52 ms back + 1 ms latency.
            const double took = driver.NowMs() - before;
            EXPECT_GE(took, 3.04);
            EXPECT_LT(took, 3.04 * 1.10);
        }
        EXPECT_EQ(driver.CoarseWaits(), 0u);
        EXPECT_EQ(driver.PeriodRaised(), !kind.highResolutionTimer);
        link.ClosePort();
        EXPECT_FALSE(driver.PeriodRaised());
    }
}

// A transmitter that stops fails the port once a reply's time has passed,
// however the departure is waited for, and the close does not wait for
// what is left unsent. A driver that takes the event's wait and never ends
// it costs one reply time, then the count is watched.
TEST(SerialLinkWin32, ATransmitterThatStopsFailsThePortAndTheCloseDoesNotWaitForIt)
{
    constexpr int TimeoutMs = 300;
    struct Row {
        const char* name;
        DriverModel::TxEvent txEvent;
        std::optional<unsigned> stopsAt;
        unsigned sent;  // bytes sent before the failure
    } const rows[] = {
        {"event, stops at the first byte", DriverModel::TxEvent::Given, 0u, 0},
        {"event, stops at the sixth byte", DriverModel::TxEvent::Given, 5u, 5},
        {"watch, stops at the sixth byte", DriverModel::TxEvent::Refused, 5u, 5},
        {"event never given, stops at the sixth byte", DriverModel::TxEvent::Never, 5u, 5},
        {"event never given, never stops", DriverModel::TxEvent::Never, std::nullopt, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriverModel model;
        model.txEvent = row.txEvent;
        model.transmitterStopsAt = row.stopsAt;
        FakeComm driver(DevicePathFor(Port), model);
        SerialLink link(TimeoutMs);
        ASSERT_TRUE(link.OpenPort(Port, 115200));

        unsigned sent = 0;
        LinkStatus status = LinkStatus::Ok;
        double took = 0;
        for (; sent < 10; ++sent) {
            const double start = driver.NowMs();
            status = link.SendByte('x');
            took = driver.NowMs() - start;
            if (status != LinkStatus::Ok) break;
        }
        EXPECT_EQ(sent, row.sent);
        if (row.stopsAt) {
            EXPECT_EQ(status, LinkStatus::PortFailed);
            EXPECT_GE(took, TimeoutMs);
            EXPECT_LT(took, TimeoutMs + 60);
        } else {
            // One reply time (give or take a timer step) for the first
            // byte, the line's time for the others.
            EXPECT_LT(driver.NowMs(), TimeoutMs + 16 + 10 * 1.2);
        }
        const double closing = driver.NowMs();
        link.ClosePort();
        EXPECT_LT(driver.NowMs() - closing, 1.0);
    }
}

// A stop request ends a wait under way within the link's 100 ms, whether
// it waits for a byte to leave or for a reply.
TEST(SerialLinkWin32, AStopRequestEndsAWaitUnderWay)
{
    for (const WaitKind& kind : Kinds) {
        for (const bool sending : {true, false}) {
            SCOPED_TRACE(std::string(kind.name) + (sending ? ", sending" : ", awaiting a reply"));
            DriverModel model = Model(kind);
            if (sending) model.transmitterStopsAt = 0;
            FakeComm driver(DevicePathFor(Port), model);
            std::atomic<bool> stop{false};
            SerialLink link(5000);
            link.SetStopRequest(&stop);
            ASSERT_TRUE(link.OpenPort(Port, 19200));
            const double raised = driver.NowMs() + 200;
            driver.RaiseAt(raised, stop);
            const LinkStatus status = sending ? link.SendByte('b') : link.ReadQueued(RxBufferSize).status;
            EXPECT_EQ(status, LinkStatus::Interrupted);
            EXPECT_GE(driver.NowMs(), raised);
            EXPECT_LT(driver.NowMs(), raised + 100);
        }
    }
}
