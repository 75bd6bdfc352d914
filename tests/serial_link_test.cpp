// SPDX-License-Identifier: MIT
// The POSIX link on pseudo-terminals: raw 8N1, every byte, time-outs, modem lines, holds, signals.
#include "run/Reset.h"
#include "run/RunDriver.h"
#include "serial/BaudRates.h"
#include "serial/SerialLink.h"
#include "support/FakeDriver.h"
#include "support/Process.h"
#include "support/Pty.h"
#include "support/RecordingFeedback.h"
#include "support/RunFixture.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::test;
using Clock = std::chrono::steady_clock;

TEST(PortNames, NativePortsHaveTheComNameThatOpensThem)
{
    struct Case {
        const char* path;
        const char* com;  // empty: none
    } cases[] = {
        {"/dev/ttyS0", "COM1"},
        {"/dev/ttyS5", "COM6"},
        {"/dev/ttyS9", "COM10"},
        {"/dev/ttyS31", "COM32"},
        {"/dev/ttyS", ""},
        {"/dev/ttyS01", ""},
        {"/dev/ttyS1a", ""},
        {"/dev/ttyUSB0", ""},
        {"/dev/ttySAC0", ""},
        {"ttyS0", ""},
        {"COM1", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComNameFor(c.path), c.com) << c.path;
        if (*c.com) {
            EXPECT_EQ(DevicePathFor(c.com), c.path) << c.com;
        }
    }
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
        // The window reads its text once; the link takes the number, 0 keeping the port's rate.
        ASSERT_TRUE(link.OpenPort(pty.SlavePath(), SelectedBaudRate(c.baudText))) << c.baudText;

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
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), 19200));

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
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), 115200));
    const auto sent = PatternImage(5000);
    ASSERT_EQ(write(pty.Master(), sent.data(), sent.size()), 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the line discipline take it all

    // Asking for nothing gets nothing, at once: no hang-up is read into it.
    ReadResult none = link.ReadQueued(0);
    EXPECT_EQ(none.status, LinkStatus::Ok);
    EXPECT_EQ(none.count, 0u);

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
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), 19200));

    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(write(pty.Master(), "x", 1), 1);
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
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), 19200));
    pty.CloseMaster();
    EXPECT_EQ(link.ReadQueued(RxBufferSize).status, LinkStatus::PortFailed);
    EXPECT_EQ(link.SendByte('q'), LinkStatus::PortFailed);
}

// The pulses' order and times are the run's (run_scripted_test); here the
// link must turn each choice into the driver's own lines.
TEST(SerialLink, ModemLineChangesDriveTheChosenLinesOnly)
{
    const struct {
        ModemLines choice;
        int lines;  // 0: none at all
    } cases[] = {
        {ModemLines::Dtr, TIOCM_DTR},
        {ModemLines::Rts, TIOCM_RTS},
        {ModemLines::DtrAndRts, TIOCM_DTR | TIOCM_RTS},
        {ModemLines::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        Pty pty;
        FakeDriver driver(pty.SlavePath());
        SerialLink link;
        ASSERT_TRUE(link.OpenPort(pty.SlavePath(), 19200));
        link.SetModemLines(c.choice, true);
        link.SetModemLines(c.choice, false);
        const auto changes = driver.ModemChanges();
        if (c.lines == 0) {
            EXPECT_TRUE(changes.empty());
            continue;
        }
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_TRUE(changes[0].asserted);
        EXPECT_FALSE(changes[1].asserted);
        EXPECT_EQ(changes[0].lines, c.lines);
        EXPECT_EQ(changes[1].lines, c.lines);
    }
}

// The pty shows no modem lines, so the driver's view stands in for them;
// the simulator shows that the run goes on over the same port. The one
// test of a reset's waits on the wall clock.
TEST(SerialLink, ACustomResetSequenceRunsOnThePortBeforeARunThatSucceeds)
{
    SimDevice sim;
    FakeDriver driver(sim.Path());
    TempDir files;
    const std::vector<std::uint8_t> flash = PatternImage(300);
    WriteFile(files / "flash.bin", flash);
    PlanRequest request;
    request.baud = 115200;
    request.memories[Memory::Flash].image = files / "flash.bin";
    request.verify = true;
    request.reset = *ParseReset("R1 W150 D1 R0 W150 D0").sequence;
    RecordingFeedback feedback;
    const RunOutcome outcome = RunProgramming(PlanOf(request), sim.Path(), feedback);
    EXPECT_TRUE(feedback.Errors().empty());
    EXPECT_FALSE(outcome.verifyFailed);

    const auto changes = driver.ModemChanges();
    ASSERT_EQ(changes.size(), 4u);
    const std::pair<bool, int> expected[] = {
        {true, TIOCM_RTS}, {true, TIOCM_DTR}, {false, TIOCM_RTS}, {false, TIOCM_DTR}};
    for (std::size_t k = 0; k < changes.size(); ++k) {
        EXPECT_EQ(changes[k].asserted, expected[k].first) << k;
        EXPECT_EQ(changes[k].lines, expected[k].second) << k;
    }
    EXPECT_GE(changes[1].at - changes[0].at, std::chrono::milliseconds(150));
    EXPECT_GE(changes[3].at - changes[2].at, std::chrono::milliseconds(150));
    sim.Stop();
    const std::vector<std::uint8_t> written = sim.Flash();
    ASSERT_GE(written.size(), flash.size());
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), written.begin()));
}

TEST(SerialLink, AStopRequestEndsAWaitUnderWayAndStartsNoOther)
{
    const std::pair<const char*, std::function<LinkStatus(SerialLink&)>> waits[] = {
        {"for a reply", [](SerialLink& link) { return link.ReadQueued(RxBufferSize).status; }},
        {"in a reset", [](SerialLink& link) { return link.Wait(60'000); }},
    };
    for (const auto& [name, wait] : waits) {
        SCOPED_TRACE(name);
        Pty pty;  // nobody answers
        SerialLink link(60'000);
        std::atomic<bool> stop{false};
        link.SetStopRequest(&stop);
        ASSERT_TRUE(link.OpenPort(pty.SlavePath(), 19200));
        // Raised from another thread, as no signal reaches this one.
        std::thread raiser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop = true;
        });
        const auto start = Clock::now();
        EXPECT_EQ(wait(link), LinkStatus::Interrupted);
        const auto waited = Clock::now() - start;
        raiser.join();
        EXPECT_GE(waited, std::chrono::milliseconds(200));
        EXPECT_LT(waited, std::chrono::seconds(2));  // a slice of about 100 ms, with room for a loaded machine

        EXPECT_EQ(link.SendByte('b'), LinkStatus::Interrupted);
        pollfd sent{pty.Master(), POLLIN, 0};
        EXPECT_EQ(poll(&sent, 1, 50), 0) << "a byte went out after the stop request";
    }
}

TEST(SerialLink, APortSomeoneHoldsIsBusyAndTheirHoldIsLeftAsItWas)
{
    struct Case {
        const char* holder;
        std::function<std::function<int()>(const std::string&)> hold;  // returns the holder's flag
    } cases[] = {
        {"another run",
         [](const std::string& path) -> std::function<int()> {
             auto link = std::make_shared<SerialLink>();
             if (!link->OpenPort(path, 19200)) throw std::runtime_error("cannot hold " + path);
             return [link, path] { return ExclusiveFlag(path); };
         }},
        // Root would open past the flag, and clearing it at its close left
        // the holder's port unprotected.
        {"a program's exclusive flag, without the lock",
         [](const std::string& path) -> std::function<int()> {
             auto holder = std::make_shared<ExclusiveHolder>(path);
             return [holder] { return holder->Flag(); };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        Pty pty;
        {
            const auto flag = c.hold(pty.SlavePath());
            SerialLink link;
            EXPECT_FALSE(link.OpenPort(pty.SlavePath(), 19200));
            EXPECT_EQ(link.LastOpenFailure(), OpenFailure::Busy);
            EXPECT_EQ(flag(), 1);
        }
        SerialLink link;
        EXPECT_TRUE(link.OpenPort(pty.SlavePath(), 19200));
        link.ClosePort();
        EXPECT_EQ(ExclusiveFlag(pty.SlavePath()), 0);
    }
}

namespace {

// Runs `body` in a child process that it is expected to end by a signal;
// returns the signal, or 0 when the child ended otherwise.
int SignalThatEnded(const std::function<void()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

// Where nothing tells a terminal before the open, the open descriptor does.
TEST(SerialLink, ACharacterDeviceThatIsNoTerminalIsRefused)
{
    SerialLink link;
    EXPECT_FALSE(link.OpenPort("/dev/null", 19200));
    EXPECT_EQ(link.LastOpenFailure(), OpenFailure::NotATerminal);
    EXPECT_EQ(link.SendByte('b'), LinkStatus::PortFailed);
}

TEST(SerialLink, ASignalWhileThePortClosesStillClearsItsExclusiveFlag)
{
    Pty pty;
    const int signal = SignalThatEnded([&] {
        FakeDriver driver(pty.SlavePath());
        SerialLink link;
        if (!link.OpenPort(pty.SlavePath(), 19200)) return;
        driver.RaiseBeforeClearingExclusive(SIGTERM);
        link.ClosePort();
    });
    EXPECT_EQ(signal, SIGTERM);
    EXPECT_EQ(ExclusiveFlag(pty.SlavePath()), 0);
}

TEST(SerialLink, EveryPortOfAProgramDrivingManyBoardsIsReleasedByASignal)
{
    // More links than the first boards issue needs, opened from several
    // threads at once, one link per thread at a time.
    constexpr int Threads = 8, PerThread = 33;
    std::vector<std::unique_ptr<Pty>> ptys;
    for (int k = 0; k < Threads * PerThread; ++k) ptys.push_back(std::make_unique<Pty>());

    const int signal = SignalThatEnded([&] {
        std::vector<std::unique_ptr<SerialLink>> links(ptys.size());
        std::vector<std::thread> openers;
        std::atomic<int> opened{0};
        for (int t = 0; t < Threads; ++t) {
            openers.emplace_back([&, t] {
                for (int k = t * PerThread; k < (t + 1) * PerThread; ++k) {
                    links[k] = std::make_unique<SerialLink>();
                    if (links[k]->OpenPort(ptys[k]->SlavePath(), 19200)) ++opened;
                }
            });
        }
        for (std::thread& t : openers) t.join();
        if (opened == Threads * PerThread) raise(SIGTERM);
    });
    ASSERT_EQ(signal, SIGTERM);
    int left = 0;
    for (const auto& pty : ptys) left += ExclusiveFlag(pty->SlavePath()) != 0;
    EXPECT_EQ(left, 0) << "ports left exclusive";
}
