// SPDX-License-Identifier: MIT
#include "serial/SerialLink.h"
#include "support/FakeDeviceTables.h"
#include "support/FakeDriver.h"
#include "support/Process.h"
#include "support/Pty.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <linux/serial.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
        {"/dev/ttyS0", "COM1"}, {"/dev/ttyS5", "COM6"}, {"/dev/ttyS9", "COM10"}, {"/dev/ttyS31", "COM32"},
        {"/dev/ttyS", ""},      {"/dev/ttyS01", ""},    {"/dev/ttyS1a", ""},     {"/dev/ttyUSB0", ""},
        {"/dev/ttySAC0", ""},   {"ttyS0", ""},          {"COM1", ""},            {"", ""},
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
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), "19200"));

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

TEST(SerialLink, TheResetPulseDrivesTheChosenLinesOnly)
{
    const struct {
        ResetLine choice;
        int lines;  // 0: none at all
    } cases[] = {
        {ResetLine::Dtr, TIOCM_DTR},
        {ResetLine::Rts, TIOCM_RTS},
        {ResetLine::DtrAndRts, TIOCM_DTR | TIOCM_RTS},
        {ResetLine::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        Pty pty;
        FakeDriver driver(pty.SlavePath());
        SerialLink link;
        ASSERT_TRUE(link.OpenPort(pty.SlavePath(), "19200"));
        const auto start = Clock::now();
        link.PulseReset(c.choice);
        const auto returned = Clock::now();
        const auto changes = driver.ModemChanges();
        if (c.lines == 0) {
            EXPECT_TRUE(changes.empty());
            EXPECT_LT(returned - start, std::chrono::milliseconds(100));
            continue;
        }
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_TRUE(changes[0].asserted);
        EXPECT_FALSE(changes[1].asserted);
        EXPECT_EQ(changes[0].lines, c.lines);
        EXPECT_EQ(changes[1].lines, c.lines);
        EXPECT_GE(changes[1].at - changes[0].at, std::chrono::milliseconds(100));
        EXPECT_GE(returned - changes[1].at, std::chrono::milliseconds(100));
    }
}

TEST(SerialLink, AStopRequestEndsAWaitUnderWayAndStartsNoOther)
{
    Pty pty;  // nobody answers
    SerialLink link(60'000);
    std::atomic<bool> stop{false};
    link.SetStopRequest(&stop);
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), "19200"));
    // Raised from another thread, as no signal reaches this one.
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    const auto start = Clock::now();
    EXPECT_EQ(link.ReadQueued(RxBufferSize).status, LinkStatus::Interrupted);
    const auto waited = Clock::now() - start;
    raiser.join();
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(2));  // a slice of about 100 ms, with room for a loaded machine

    EXPECT_EQ(link.SendByte('b'), LinkStatus::Interrupted);
    pollfd sent{pty.Master(), POLLIN, 0};
    EXPECT_EQ(poll(&sent, 1, 50), 0) << "a byte went out after the stop request";
}

namespace {

// Whether anything opened a path while it was watched.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ < 0 || inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) throw std::runtime_error("no watch");
    }
    ~OpenWatch() { close(fd_); }
    bool Opened() const
    {
        alignas(inotify_event) char buffer[4096];
        return read(fd_, buffer, sizeof buffer) > 0;
    }

private:
    int fd_;
};

}  // namespace

TEST(SerialLink, APortSomeoneHoldsIsBusyAndTheirHoldIsLeftAsItWas)
{
    struct Case {
        const char* holder;
        std::function<std::function<int()>(const std::string&)> hold;  // returns the holder's flag
    } cases[] = {
        {"another run", [](const std::string& path) -> std::function<int()> {
             auto link = std::make_shared<SerialLink>();
             if (!link->OpenPort(path, "19200")) throw std::runtime_error("cannot hold " + path);
             return [link, path] { return ExclusiveFlag(path); };
         }},
        // Root would open past the flag, and clearing it at its close left
        // the holder's port unprotected.
        {"a program's exclusive flag, without the lock", [](const std::string& path) -> std::function<int()> {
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
            EXPECT_FALSE(link.OpenPort(pty.SlavePath(), "19200"));
            EXPECT_EQ(link.LastOpenFailure(), OpenFailure::Busy);
            EXPECT_EQ(flag(), 1);
        }
        SerialLink link;
        EXPECT_TRUE(link.OpenPort(pty.SlavePath(), "19200"));
        link.ClosePort();
        EXPECT_EQ(ExclusiveFlag(pty.SlavePath()), 0);
    }
}

TEST(SerialLink, ARealDeviceAnotherProgramHasOpenIsBusyAPtyIsNot)
{
    // The tables make the pty look like a serial port of its own.
    Pty pty;
    FakeDeviceTables device;
    device.NoPtyDriver();
    device.Subsystem(pty.SlavePath(), "tty");
    auto cat = HoldOpen(pty.SlavePath());

    SerialLink onDevice(DefaultReplyTimeoutMs, device.Tables());
    EXPECT_FALSE(onDevice.OpenPort(pty.SlavePath(), "19200"));
    EXPECT_EQ(onDevice.LastOpenFailure(), OpenFailure::Busy);
    EXPECT_EQ(ExclusiveFlag(pty.SlavePath()), 0);

    // As what it is, a pty whose server keeps its own end open.
    SerialLink onPty;
    EXPECT_TRUE(onPty.OpenPort(pty.SlavePath(), "19200"));
    onPty.ClosePort();

    // Once the other program lets go, the link's own descriptor holds no one off.
    cat.reset();
    EXPECT_TRUE(onDevice.OpenPort(pty.SlavePath(), "19200"));
    EXPECT_EQ(onDevice.LastOpenFailure(), OpenFailure::None);
}

// The adapter's latency timer is read once the port is open, after the
// low-latency request, and the front end hears of the open before anything
// is sent.
TEST(SerialLink, TellsTheLatencyTimerOnceThePortIsOpen)
{
    Pty pty;
    FakeDeviceTables tables;
    tables.LatencyTimer(pty.SlavePath(), 16);
    SerialLink link(DefaultReplyTimeoutMs, tables.Tables());
    std::vector<std::optional<unsigned>> told;
    link.OnOpened([&] { told.push_back(link.LatencyTimerMs()); });
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), "19200"));
    EXPECT_EQ(told, (std::vector<std::optional<unsigned>>{16u}));
    link.ClosePort();

    SerialLink plain;
    ASSERT_TRUE(plain.OpenPort(pty.SlavePath(), "19200"));
    EXPECT_EQ(plain.LatencyTimerMs(), std::nullopt);  // a pty has none
}

TEST(SerialLink, NothingButATerminalOfItsOwnIsOpenedEvenOnce)
{
    TempDir dir;
    const std::string file = dir / "notes.txt";
    WriteFile(file, Bytes("keep me"));
    Pty pty;
    FakeDeviceTables watchdog;  // the pty's numbers stand for a misc device
    watchdog.NoPtyDriver();
    watchdog.Subsystem(pty.SlavePath(), "misc");
    FakeDeviceTables console;  // the pty's numbers stand for the console
    console.Console(pty.SlavePath(), "ttyS0");
    // A node of the memory devices, as /dev/null or /dev/watchdog would be;
    // only root may make one.
    const std::string memory = dir / "null";
    const bool haveMemoryNode = mknod(memory.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

    struct Case {
        const char* what;
        std::string name;
        OpenFailure failure;
        const DeviceTables* tables = nullptr;
    } cases[] = {
        {"a regular file", file, OpenFailure::NotATerminal},
        {"a directory", dir.Path().string(), OpenFailure::NotATerminal},
        {"a missing path", dir / "missing", OpenFailure::NotFound},
        {"no path", "", OpenFailure::NotFound},
        {"a device of another subsystem", pty.SlavePath(), OpenFailure::NotATerminal, &watchdog.Tables()},
        {"the kernel's console", pty.SlavePath(), OpenFailure::Console, &console.Tables()},
        {"a memory device", memory, OpenFailure::NotATerminal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.name == memory && !haveMemoryNode) continue;
        std::optional<OpenWatch> watch;
        if (access(c.name.c_str(), F_OK) == 0) watch.emplace(c.name);
        SerialLink link = c.tables ? SerialLink(DefaultReplyTimeoutMs, *c.tables) : SerialLink();
        EXPECT_FALSE(link.OpenPort(c.name, "19200"));
        EXPECT_EQ(link.LastOpenFailure(), c.failure);
        EXPECT_EQ(link.SendByte('b'), LinkStatus::PortFailed);
        if (watch) {
            EXPECT_FALSE(watch->Opened());
        }
    }
    EXPECT_EQ(ReadFile(file), Bytes("keep me"));
}

TEST(SerialLink, TheDriverFlagsItChangesAreUndoneAtTheClose)
{
    // Low latency for the run, whatever the port had before it.
    for (int before : {0, int{ASYNC_SPD_HI}, int{ASYNC_LOW_LATENCY | ASYNC_SPD_HI}}) {
        SCOPED_TRACE(before);
        Pty pty;
        FakeDriver driver(pty.SlavePath(), before);
        SerialLink link;
        ASSERT_TRUE(link.OpenPort(pty.SlavePath(), "19200"));
        EXPECT_EQ(driver.SerialFlags(), before | ASYNC_LOW_LATENCY);
        ASSERT_EQ(link.SendByte('b'), LinkStatus::Ok);
        link.ClosePort();
        EXPECT_EQ(driver.SerialFlags(), before);
        EXPECT_EQ(driver.ClosingWait(), 3000);  // a close with nothing pending waits as the driver likes
    }
}

TEST(SerialLink, ATransmitterThatStopsSendingFailsThePortAndTheCloseDoesNotWaitForIt)
{
    Pty pty;
    FakeDriver driver(pty.SlavePath());
    SerialLink link(300);
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), "115200"));
    ASSERT_EQ(link.SendByte('b'), LinkStatus::Ok);
    driver.StickTransmitterAt(1);

    const auto start = Clock::now();
    EXPECT_EQ(link.SendByte('i'), LinkStatus::PortFailed);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5));
    link.ClosePort();
    EXPECT_EQ(driver.ClosingWait(), ASYNC_CLOSING_WAIT_NONE);
    EXPECT_EQ(ExclusiveFlag(pty.SlavePath()), 0);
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

TEST(SerialLink, ASignalWhileThePortClosesStillClearsItsExclusiveFlag)
{
    Pty pty;
    const int signal = SignalThatEnded([&] {
        FakeDriver driver(pty.SlavePath());
        SerialLink link;
        if (!link.OpenPort(pty.SlavePath(), "19200")) return;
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
                    if (links[k]->OpenPort(ptys[k]->SlavePath(), "19200")) ++opened;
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
