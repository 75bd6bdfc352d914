// SPDX-License-Identifier: MIT
// The Win32 link under wine on a modelled driver, adapter and bootloader
// (FakeComm), for what wine on a pseudo-terminal cannot show: a transmit
// queue that takes time to empty, writes that pend for a USB frame, a
// system timer of 15.6 ms steps, an adapter's latency timer, drivers that
// miss events, ignore time-outs or never give a call back.
#include "serial/SerialLink.h"
#include "support/FakeComm.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <timeapi.h>

#include <atomic>

using namespace quillmar;
using namespace quillmar::test;

namespace {

const std::string Port = "COM42";
using TxEvent = DriverModel::TxEvent;

// What the modelled line and adapter take for one round trip at most: the
// write's wait for a USB frame, the character each way and the latency.
constexpr double FrameMs = 1.0;
double RoundTripMs(long baud, int latencyMs)
{
    return FrameMs + 2 * 10'000.0 / baud + latencyMs;
}

// How long the link waits for a cancelled call to end before it parks it.
constexpr double CancelMs = 500;

struct WaitKind {
    const char* name;
    TxEvent txEvent;
    bool highResolutionTimer;
};

// The event where the driver gives it; the output count's watch where it
// refuses it, with a high-resolution timer and with the timer at 1 ms.
constexpr WaitKind Kinds[] = {
    {"EV_TXEMPTY", TxEvent::Given, true},
    {"watch, high-resolution timer", TxEvent::Refused, true},
    {"watch, timer at 1 ms", TxEvent::Refused, false},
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
// the character each way and the adapter's latency, and no wait of the
// link ends on the system timer's 15.6 ms steps.
TEST(SerialLinkWin32, EachByteCostsTheLineNotTheSystemTimer)
{
    for (const WaitKind& kind : Kinds) {
        SCOPED_TRACE(kind.name);
        FakeComm driver(DevicePathFor(Port), Model(kind));
        SerialLink link(1000);
        ASSERT_TRUE(link.OpenPort(Port, 19200));
        for (char command : {'b', 'i', 'v'}) {
            const double before = driver.NowMs(), lateBefore = driver.LateMs();
            ASSERT_EQ(link.SendByte(static_cast<std::uint8_t>(command)), LinkStatus::Ok);
            const ReadResult reply = link.AwaitReply();
            ASSERT_EQ(reply.status, LinkStatus::Ok);
            const double took = driver.NowMs() - before;
            EXPECT_GE(took, 2 * 10'000.0 / 19200);
            EXPECT_LE(took, RoundTripMs(19200, 1));
            // Late to see it by no more than one step of a timer at 1 ms.
            EXPECT_LT(driver.LateMs() - lateBefore, 1.0);
        }
        EXPECT_EQ(driver.CoarseWaits(), 0u);
        EXPECT_EQ(driver.PeriodRaised(), !kind.highResolutionTimer);
        link.ClosePort();
        EXPECT_FALSE(driver.PeriodRaised());
    }
}

// A driver that takes the event's wait and never ends it, or leaves it
// unended now and then, costs one short budget per miss, not a reply time:
// after three the port's output count is watched, and the front end is
// told once. A driver that gives the event is never given up on.
TEST(SerialLinkWin32, ADriverThatMissesTheEventCostsThreeBudgetsThenTheCountIsWatched)
{
    constexpr double TickMs = 15.625;
    struct Row {
        const char* name;
        TxEvent txEvent;
        unsigned missEvery;
        int toldAtByte;  // -1: never
    } const rows[] = {
        {"never ended", TxEvent::Never, 1, 2},
        {"missed once in 2", TxEvent::MissedSometimes, 2, 5},
        {"given", TxEvent::Given, 1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriverModel model;
        model.txEvent = row.txEvent;
        model.missEvery = row.missEvery;
        model.latencyMs = 1;
        FakeComm driver(DevicePathFor(Port), model);
        SerialLink link(5000);
        int sent = 0, told = -1, tellings = 0;
        link.OnTransmitEventMissed([&] {
            told = sent;
            ++tellings;
        });
        ASSERT_TRUE(link.OpenPort(Port, 19200));
        const double start = driver.NowMs();
        for (; sent < 20; ++sent) {
            ASSERT_EQ(link.SendByte('b'), LinkStatus::Ok);
            ASSERT_EQ(link.AwaitReply().status, LinkStatus::Ok);
        }
        EXPECT_EQ(told, row.toldAtByte);
        EXPECT_EQ(tellings, row.toldAtByte < 0 ? 0 : 1);
        // A budget is two characters, two frames and 2 ms, ending on a tick.
        const double budgetMs = 2 * 10'000.0 / 19200 + 2 * FrameMs + 2;
        EXPECT_LT(driver.NowMs() - start, 20 * RoundTripMs(19200, 1) + 3 * (budgetMs + TickMs));
    }
}

// A line that stops taking or sending bytes fails the port once a reply's
// time has passed, however the link learns of it: the event, the count,
// the port's write time-out, the link's own deadline where the driver
// ignores that, or a cancel the driver never ends, whose call is then
// parked with its buffers. The close waits for nothing left unsent.
TEST(SerialLinkWin32, ALineThatStopsFailsThePortAfterTheReplyTime)
{
    constexpr int TimeoutMs = 300;
    struct Row {
        const char* name;
        DriverModel model;
        double extraMs;  // beyond the time-out
        unsigned kept;   // calls the driver still has after the close
    };
    const auto model = [](TxEvent event, std::optional<unsigned> stopsAt, std::optional<unsigned> stallsAt,
                          bool timeoutIgnored = false, bool cancelIgnored = false) {
        DriverModel m;
        m.txEvent = event;
        m.transmitterStopsAt = stopsAt;
        m.writesStallAt = stallsAt;
        m.writeTimeoutIgnored = timeoutIgnored;
        m.cancelIgnored = cancelIgnored;
        return m;
    };
    const Row rows[] = {
        {"event, transmitter stops at the first byte", model(TxEvent::Given, 0u, std::nullopt), 0, 0},
        {"event, transmitter stops at the sixth byte", model(TxEvent::Given, 5u, std::nullopt), 0, 0},
        {"watch, transmitter stops at the sixth byte", model(TxEvent::Refused, 5u, std::nullopt), 0, 0},
        {"event never given, transmitter stops", model(TxEvent::Never, 5u, std::nullopt), 0, 0},
        {"write taken by the write time-out", model(TxEvent::Given, std::nullopt, 5u), 0, 0},
        {"write time-out ignored", model(TxEvent::Given, std::nullopt, 5u, true), 0, 0},
        {"write time-out and cancel ignored", model(TxEvent::Given, std::nullopt, 5u, true, true), CancelMs, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeComm driver(DevicePathFor(Port), row.model);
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
        const unsigned stopsAt = row.model.transmitterStopsAt.value_or(row.model.writesStallAt.value_or(10));
        EXPECT_EQ(sent, stopsAt);
        EXPECT_EQ(status, LinkStatus::PortFailed);
        EXPECT_GE(took, TimeoutMs + row.extraMs);
        EXPECT_LT(took, TimeoutMs + row.extraMs + 20);
        // Once failed, it stays failed, at once.
        const double after = driver.NowMs();
        EXPECT_EQ(link.SendByte('x'), LinkStatus::PortFailed);
        if (row.kept > 0) {
            EXPECT_EQ(driver.NowMs(), after);
        }

        const double closing = driver.NowMs();
        link.ClosePort();
        // The purge's control transfer, no more.
        EXPECT_LE(driver.NowMs() - closing, 2 * FrameMs);
        EXPECT_EQ(driver.CallsKept(), row.kept);
        // A parked call holds nothing of the next open's.
        EXPECT_TRUE(link.OpenPort(Port, 115200));
    }
}

// A stop request ends a wait under way within one step of the system
// timer, and the USB frame a cancelled transfer takes to end: the wait for
// a departure, for a reply, for a write the adapter does not take, the
// reset's wait; and a cancel the driver never ends within one step more.
TEST(SerialLinkWin32, AStopRequestEndsAWaitWithinOneTimerStep)
{
    enum class Waiting {
        Departure,
        Reply,
        Write,
        Reset,
        KeptCall
    };
    struct Row {
        std::string name;
        Waiting waiting;
        WaitKind kind;
    };
    std::vector<Row> rows;
    for (const WaitKind& kind : Kinds) {
        rows.push_back({std::string(kind.name) + ", a departure", Waiting::Departure, kind});
        rows.push_back({std::string(kind.name) + ", a reply", Waiting::Reply, kind});
        rows.push_back({std::string(kind.name) + ", the reset", Waiting::Reset, kind});
    }
    rows.push_back({"a write not taken", Waiting::Write, Kinds[0]});
    rows.push_back({"a write whose cancel is never ended", Waiting::KeptCall, Kinds[0]});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriverModel model = Model(row.kind);
        if (row.waiting == Waiting::Departure) model.transmitterStopsAt = 0;
        if (row.waiting == Waiting::Write || row.waiting == Waiting::KeptCall) {
            model.writesStallAt = 0;
            model.writeTimeoutIgnored = model.cancelIgnored = row.waiting == Waiting::KeptCall;
        }
        FakeComm driver(DevicePathFor(Port), model);
        std::atomic<bool> stop{false};
        SerialLink link(5000);
        link.SetStopRequest(&stop);
        ASSERT_TRUE(link.OpenPort(Port, 19200));
        // The count's watch raises the period with its first pause; the
        // reset's wait with its own.
        if (row.waiting != Waiting::Reset) link.Wait(1);
        const double raised = driver.NowMs() + 200.3;
        const double step = driver.TimerStepMs();
        driver.RaiseAt(raised, stop);
        LinkStatus status;
        switch (row.waiting) {
        case Waiting::Reply: status = link.ReadQueued(RxBufferSize).status; break;
        case Waiting::Reset: status = link.Wait(1000); break;
        default: status = link.SendByte('b'); break;
        }
        EXPECT_EQ(status, LinkStatus::Interrupted);
        EXPECT_GE(driver.NowMs(), raised);
        EXPECT_LE(driver.NowMs(), raised + (row.waiting == Waiting::KeptCall ? 2 : 1) * step + FrameMs);
    }
}

// A read cancelled at the reply deadline that the driver ended with the
// reply all the same keeps it: the reply is neither lost nor taken later
// for the next command's. Whatever the time-out, the two erase replies
// arrive once.
TEST(SerialLinkWin32, AReadThatEndedAsItWasCancelledKeepsItsBytes)
{
    constexpr int EraseMs = 20;
    for (int timeoutMs = EraseMs - 3; timeoutMs <= EraseMs + 3; ++timeoutMs) {
        SCOPED_TRACE(timeoutMs);
        DriverModel model;
        model.latencyMs = 1;
        FakeComm driver(DevicePathFor(Port), model);
        driver.Device() = sim::Bootloader(EraseMs, {.mergeErase = true});
        // Another program has the timer at 1 ms: the reply deadline then
        // meets the erase's reply in one of these time-outs.
        timeBeginPeriod(1);
        SerialLink link(timeoutMs);
        ASSERT_TRUE(link.OpenPort(Port, 19200));
        ASSERT_EQ(link.SendByte('e'), LinkStatus::Ok);
        unsigned replies = 0;
        for (int read = 0; read < 3 && replies < 2; ++read) {
            const ReadResult r = link.ReadQueued(RxBufferSize);
            ASSERT_TRUE(r.status == LinkStatus::Ok || r.status == LinkStatus::TimedOut);
            replies += r.count;
        }
        EXPECT_EQ(replies, 2u);
        timeEndPeriod(1);
    }
}

// A driver that refuses the line settings or the time-outs fails the open,
// saying which; a link that went on would stall on flow control left on,
// or end every read by a cancel.
TEST(SerialLinkWin32, ADriverThatRefusesTheSettingsFailsTheOpen)
{
    struct Row {
        const char* name;
        DriverModel model;
        OpenFailure failure;
    };
    DriverModel rate, timeouts, settings;
    rate.refusedRate = 115200;
    timeouts.timeoutsRefused = true;
    settings.settingsRefused = true;
    const Row rows[] = {
        {"the rate", rate, OpenFailure::RateRefused},
        {"the time-outs", timeouts, OpenFailure::SettingsRefused},
        {"every setting", settings, OpenFailure::SettingsRefused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeComm driver(DevicePathFor(Port), row.model);
        SerialLink link(1000);
        EXPECT_FALSE(link.OpenPort(Port, 115200));
        EXPECT_EQ(link.LastOpenFailure(), row.failure);
        EXPECT_FALSE(link.IsOpen());
        // The port was let go of: it opens again.
        if (row.failure == OpenFailure::RateRefused) {
            EXPECT_TRUE(link.OpenPort(Port, 19200));
        }
    }
}

// Where Windows has no high-resolution timer, or no waitable timer at
// all, the count's watch still pauses between looks, with the system
// timer raised to 1 ms once for as long as the port is open.
TEST(SerialLinkWin32, TheTimerIsRaisedOncePerOpenPortAndTheWatchPauses)
{
    struct Row {
        const char* name;
        bool ordinaryTimer;
    } const rows[] = {{"ordinary timer", true}, {"no timer at all", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriverModel model = Model(Kinds[2]);
        model.ordinaryTimer = row.ordinaryTimer;
        FakeComm driver(DevicePathFor(Port), model);
        SerialLink link(1000);
        for (unsigned opened = 1; opened <= 2; ++opened) {
            ASSERT_TRUE(link.OpenPort(Port, 19200));
            const unsigned looksBefore = driver.QueueLooks();
            for (int k = 0; k < 10; ++k) {
                const double before = driver.NowMs();
                ASSERT_EQ(link.SendByte('b'), LinkStatus::Ok);
                ASSERT_EQ(link.AwaitReply().status, LinkStatus::Ok);
                EXPECT_LE(driver.NowMs() - before, RoundTripMs(19200, 1) + 1.0);
            }
            ASSERT_EQ(link.Wait(100), LinkStatus::Ok);
            EXPECT_EQ(driver.PeriodRaises(), opened);
            EXPECT_TRUE(driver.PeriodRaised());
            // A few looks a character, not a spin.
            EXPECT_LT(driver.QueueLooks() - looksBefore, 10u * 12);
            link.ClosePort();
            EXPECT_FALSE(driver.PeriodRaised());
        }
    }
}
