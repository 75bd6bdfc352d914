// SPDX-License-Identifier: MIT
// The link's use of what only Linux tells: its device tables, who else
// holds a device, and a driver's own flags.
#include "serial/SerialLink.h"
#include "support/FakeDeviceTables.h"
#include "support/FakeDriver.h"
#include "support/Process.h"
#include "support/Pty.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

#include <linux/serial.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::test;
using Clock = std::chrono::steady_clock;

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

TEST(SerialLink, ARealDeviceAnotherProgramHasOpenIsBusyAPtyIsNot)
{
    // The tables make the pty look like a serial port of its own.
    Pty pty;
    FakeDeviceTables device;
    device.NoPtyDriver();
    device.Subsystem(pty.SlavePath(), "tty");
    auto cat = HoldOpen(pty.SlavePath());

    SerialLink onDevice(DefaultReplyTimeoutMs, device.Tables());
    EXPECT_FALSE(onDevice.OpenPort(pty.SlavePath(), 19200));
    EXPECT_EQ(onDevice.LastOpenFailure(), OpenFailure::Busy);
    EXPECT_EQ(ExclusiveFlag(pty.SlavePath()), 0);

    // As what it is, a pty whose server keeps its own end open.
    SerialLink onPty;
    EXPECT_TRUE(onPty.OpenPort(pty.SlavePath(), 19200));
    onPty.ClosePort();

    // Once the other program lets go, the link's own descriptor holds no one off.
    cat.reset();
    EXPECT_TRUE(onDevice.OpenPort(pty.SlavePath(), 19200));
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
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), 19200));
    EXPECT_EQ(told, (std::vector<std::optional<unsigned>>{16u}));
    link.ClosePort();

    SerialLink plain;
    ASSERT_TRUE(plain.OpenPort(pty.SlavePath(), 19200));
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
        EXPECT_FALSE(link.OpenPort(c.name, 19200));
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
        ASSERT_TRUE(link.OpenPort(pty.SlavePath(), 19200));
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
    ASSERT_TRUE(link.OpenPort(pty.SlavePath(), 115200));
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
