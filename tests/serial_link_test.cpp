// SPDX-License-Identifier: MIT
#include "serial/SerialLink.h"
#include "support/Pty.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <termios.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::test;
using Clock = std::chrono::steady_clock;

TEST(PortNames, ComNamesStandForNativePortsOthersAreKeptAsTyped)
{
    struct Case {
        const char* typed;
        const char* opened;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},   {"COM6", "/dev/ttyS5"},     {"COM10", "/dev/ttyS9"},
        {"com3", "/dev/ttyS2"},   {"COM0", "COM0"},           {"COM", "COM"},
        {"COM1x", "COM1x"},       {" COM1", " COM1"},         {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/pts/7", "/dev/pts/7"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DevicePathFor(c.typed), c.opened) << c.typed;
}

TEST(BaudText, ReadLikeAtolAndOnlyTableRatesSelected)
{
    struct Case {
        const char* text;
        long rate;  // 0: the port keeps its rate
    } cases[] = {
        {"1200", 1200}, {"2400", 2400}, {"4800", 4800}, {"9600", 9600}, {"19200", 19200},
        {"38400", 38400}, {"57600", 57600}, {"115200", 115200}, {" 9600", 9600}, {"\t+19200", 19200},
        {"9600 baud", 9600}, {"14400", 0}, {"", 0}, {"abc", 0}, {"-9600", 0}, {"230400", 0},
        {"99999999999999999999999", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(SelectedBaudRate(c.text), c.rate) << '"' << c.text << '"';
}

namespace {

// What another program might have left on the port.
void LeaveHostileSettings(int fd, speed_t speed)
{
    termios t{};
    tcgetattr(fd, &t);
    t.c_iflag |= IXON | IXOFF | ICRNL | INLCR | ISTRIP | INPCK;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

TEST(SerialLink, OpensRaw8N1WithoutFlowControlAtTheSelectedRate)
{
    struct Case {
        const char* baudText;
        speed_t expected;
    } cases[] = {
        {"115200", B115200}, {" 9600", B9600}, {"1200", B1200}, {"14400", B4800}, {"", B4800}, {"abc", B4800},
    };
    for (const Case& c : cases) {
        Pty pty;
        LeaveHostileSettings(pty.Master(), B4800);
        SerialLink link;
        ASSERT_TRUE(link.OpenPort(pty.SlavePath(), c.baudText)) << c.baudText;

        termios t{};
        ASSERT_EQ(tcgetattr(pty.Master(), &t), 0);  // the master reports the slave's settings
        SCOPED_TRACE(c.baudText);
        EXPECT_EQ(cfgetospeed(&t), c.expected);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    }
}

TEST(SerialLink, EveryByteValueCrossesUnchangedBothWays)
{
    Pty pty;
    LeaveHostileSettings(pty.Master(), B19200);
    SerialLink link;
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), "19200"));

    std::vector<std::uint8_t> all(256);
    for (int k = 0; k < 256; ++k) all[k] = static_cast<std::uint8_t>(k);

    for (std::uint8_t b : all) ASSERT_EQ(link.SendByte(b), LinkStatus::Ok);
    std::vector<std::uint8_t> arrived(256);
    std::size_t got = 0;
    while (got < arrived.size()) {
        ssize_t n = read(pty.Master(), arrived.data() + got, arrived.size() - got);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(arrived, all);

    ASSERT_EQ(write(pty.Master(), all.data(), all.size()), 256);
    std::vector<std::uint8_t> received;
    while (received.size() < all.size()) {
        ReadResult r = link.ReadQueued(RxBufferSize);
        ASSERT_EQ(r.status, LinkStatus::Ok);
        received.insert(received.end(), link.RxBuffer.begin(), link.RxBuffer.begin() + r.count);
    }
    EXPECT_EQ(received, all);
}

TEST(SerialLink, ReadQueuedTakesAtMostTheMaximumAndLeavesTheRest)
{
    Pty pty;
    SerialLink link;
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), "115200"));
    const auto sent = PatternImage(5000);
    ASSERT_EQ(write(pty.Master(), sent.data(), sent.size()), 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the line discipline take it all

    // A pty's line discipline holds just under 4096 bytes; what matters is
    // that no read takes more than asked and nothing is lost between reads.
    std::vector<std::uint8_t> received;
    for (unsigned maximum : {1000u, RxBufferSize, RxBufferSize, RxBufferSize}) {
        if (received.size() == sent.size()) break;
        ReadResult r = link.ReadQueued(maximum);
        ASSERT_EQ(r.status, LinkStatus::Ok);
        if (maximum == 1000) {
            EXPECT_EQ(r.count, 1000u);
        }
        ASSERT_LE(r.count, maximum);
        received.insert(received.end(), link.RxBuffer.begin(), link.RxBuffer.begin() + r.count);
    }
    EXPECT_EQ(received, sent);
}

TEST(SerialLink, ReadQueuedSleepsUntilTheFirstByteThenGivesUpAfterTheTimeOut)
{
    Pty pty;
    SerialLink link(300);
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), "19200"));

    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        write(pty.Master(), "x", 1);
    });
    ReadResult r = link.ReadQueued(RxBufferSize);
    late.join();
    EXPECT_EQ(r.status, LinkStatus::Ok);
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(link.RxBuffer[0], 'x');

    const auto start = Clock::now();
    EXPECT_EQ(link.AwaitReply().status, LinkStatus::TimedOut);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
}

TEST(SerialLink, AHungUpLineFailsReadsAndWritesInsteadOfWaiting)
{
    Pty pty;
    SerialLink link(60000);
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), "19200"));
    pty.CloseMaster();
    EXPECT_EQ(link.ReadQueued(RxBufferSize).status, LinkStatus::PortFailed);
    EXPECT_EQ(link.SendByte('q'), LinkStatus::PortFailed);
}

TEST(SerialLink, DtrPulseHoldsTheCallerForTwoHundredMilliseconds)
{
    Pty pty;
    SerialLink link;
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), "19200"));
    const auto start = Clock::now();
    link.PulseDtr();  // a pty has no modem lines; the timing still holds
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
}

TEST(SerialLink, APortInUseCannotBeOpenedUntilItIsClosed)
{
    Pty pty;
    SerialLink first, second;
    ASSERT_TRUE(first.OpenPort(pty.SlavePath(), "19200"));
    EXPECT_FALSE(second.OpenPort(pty.SlavePath(), "19200"));
    EXPECT_EQ(second.LastOpenFailure(), OpenFailure::Busy);
    first.ClosePort();
    EXPECT_TRUE(second.OpenPort(pty.SlavePath(), "19200"));
}

TEST(SerialLink, RefusesWhatIsNotASerialDeviceAndWritesNothingToIt)
{
    TempDir dir;
    const std::string file = dir / "notes.txt";
    WriteFile(file, Bytes("keep me"));

    struct Case {
        std::string name;
        OpenFailure failure;
    } cases[] = {
        {file, OpenFailure::NotATerminal},
        {dir.Path().string(), OpenFailure::NotATerminal},
        {dir / "missing", OpenFailure::NotFound},
        {"", OpenFailure::NotFound},
    };
    for (const Case& c : cases) {
        SerialLink link;
        EXPECT_FALSE(link.OpenPort(c.name, "19200")) << c.name;
        EXPECT_EQ(link.LastOpenFailure(), c.failure) << c.name;
        EXPECT_EQ(link.SendByte('b'), LinkStatus::PortFailed);
    }
    EXPECT_EQ(ReadFile(file), Bytes("keep me"));
}
