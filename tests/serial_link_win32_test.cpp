// SPDX-License-Identifier: MIT
// The Win32 link under wine, over a COM port that is the simulator on a
// pseudo-terminal (tests/wine/wine.sh with-device names it in
// QUILLMAR_TEST_PORT), with the driver's transmit queue played in front of
// the comm calls (FakeComm) for what a pseudo-terminal cannot show.
#include "serial/SerialLink.h"
#include "support/FakeComm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

using namespace quillmar;
using namespace quillmar::test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string TestPort()
{
    const char* port = std::getenv("QUILLMAR_TEST_PORT");
    return port ? port : "";
}

}  // namespace

// On a wedged adapter FlushFileBuffers never returns, and CloseHandle waits
// for what is left unsent: a transmitter that stops must fail the port
// once a reply's time has passed, and the close must not wait for it. A
// slow one that still sends is waited for.
TEST(SerialLinkWin32, ATransmitterThatStopsSendingFailsThePortAndTheCloseDoesNotWaitForIt)
{
    const std::string port = TestPort();
    if (port.empty()) GTEST_SKIP() << "no port to test on (tests/wine/wine.sh with-device gives one)";
    constexpr int TimeoutMs = 300;
    constexpr unsigned Bytes = 10;
    struct Row {
        const char* name;
        std::optional<unsigned> stuckAt;  // the byte whose sending never ends
        unsigned holdLooks;               // looks each byte stays in the queue
        unsigned sent;                    // bytes sent before the failure
    } const rows[] = {
        {"the transmitter stops at the first byte", 0u, 0, 0},
        {"the transmitter stops at the sixth byte", 5u, 0, 5},
        {"a slow transmitter: each byte stays for three looks", std::nullopt, 3, Bytes},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeComm driver(DevicePathFor(port));
        if (row.stuckAt) driver.StickTransmitterAt(*row.stuckAt);
        driver.HoldEachByteFor(row.holdLooks);
        SerialLink link(TimeoutMs);
        ASSERT_TRUE(link.OpenPort(port, "115200"));

        unsigned sent = 0;
        LinkStatus status = LinkStatus::Ok;
        Clock::duration took{};
        for (; sent < Bytes; ++sent) {
            const auto start = Clock::now();
            status = link.SendByte('b');
            took = Clock::now() - start;
            if (status != LinkStatus::Ok || took >= 5s) break;
        }
        EXPECT_EQ(sent, row.sent);
        if (row.stuckAt) {
            EXPECT_EQ(status, LinkStatus::PortFailed);
            EXPECT_GE(took, std::chrono::milliseconds(TimeoutMs));
            EXPECT_LT(took, 5s);
        }
        const auto closing = Clock::now();
        link.ClosePort();
        EXPECT_LT(Clock::now() - closing, 2s);
    }
}
