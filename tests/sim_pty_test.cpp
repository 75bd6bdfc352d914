// SPDX-License-Identifier: MIT
// quillmar-sim as a process on its pseudo-terminal, the test holding the host's end of the line.
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace quillmar::test {
namespace {

// Generous: only there so a dead simulator fails the test instead of
// hanging it.
constexpr int AnswerTimeoutMs = 10000;

// The far end of the simulator's line, as a host would hold it.
class Client {
public:
    // O_NOCTTY keeps the line from becoming the test's controlling terminal. A failed open leaves
    // fd_ at -1, which callers detect through IsOpen.
    explicit Client(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY))
    {
        termios line{};
        if (fd_ >= 0 && tcgetattr(fd_, &line) == 0) {
            // Raw mode matters because the protocol is binary: by default a terminal echoes input,
            // translates line ends and holds bytes back until a newline.
            cfmakeraw(&line);
            tcsetattr(fd_, TCSANOW, &line);
        }
    }
    ~Client() { Close(); }
    // The client owns its descriptor, and a copy would close it a second time.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0) close(fd_);
        // Marks the line as closed, so that the destructor does nothing after an explicit Close.
        fd_ = -1;
    }

    void Send(const std::vector<std::uint8_t>& bytes)
    {
        // A partial write fails the test too. The ASSERT only returns from Send, so the calling
        // test carries on.
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `count` bytes are in, the line hangs up or nothing comes.
    std::vector<std::uint8_t> Receive(std::size_t count)
    {
        std::vector<std::uint8_t> got;
        while (got.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            // The timeout applies to each wait, not to the whole reception. On a timeout or
            // hang-up the bytes gathered so far are returned, so callers see a short result.
            if (poll(&p, 1, AnswerTimeoutMs) <= 0 || !(p.revents & POLLIN)) break;
            std::uint8_t buffer[8192];
            // Never reads more than was asked for, so surplus bytes stay queued for the next call.
            ssize_t n = read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    // One byte out, its one-byte reply back.
    std::vector<std::uint8_t> Command(char c)
    {
        Send({static_cast<std::uint8_t>(c)});
        return Receive(1);
    }

    bool HungUp()
    {
        pollfd p{fd_, POLLIN, 0};
        // POLLHUP is reported without being requested. Unread data would also end the poll, so
        // earlier replies should be received before this is called.
        return poll(&p, 1, AnswerTimeoutMs) > 0 && (p.revents & POLLHUP);
    }

private:
    int fd_;
};

TEST(SimPty, GreetsAndReadsBackThenEndsOnSigterm)
{
    TempDir dir;
    const std::vector<std::uint8_t> image = PatternImage(300);
    WriteFile(dir / "in.bin", image);
    const std::string link = dir / "port";
    SimDevice sim({"--flash-in", dir / "in.bin", "--link", link});
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.Path());

    std::vector<std::uint8_t> expected = Bytes("f");
    expected.insert(expected.end(), image.begin(), image.end());
    // One selector byte plus the whole 6144-byte flash; everything after the 300 image bytes reads
    // as 0xFF.
    expected.resize(1 + 6144, 0xFF);
    {
        Client client(link);
        ASSERT_TRUE(client.IsOpen());
        for (char c : std::string("biv")) EXPECT_EQ(client.Command(c), Bytes(std::string(1, c)));
        EXPECT_EQ(client.Command('r'), Bytes("r"));
        client.Send(Bytes("f"));
        EXPECT_EQ(client.Receive(expected.size()), expected);
    }

    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    // The log names only received bytes, so the flash contents sent back add no entries.
    EXPECT_EQ(sim.LogRoles(),
              (std::vector<std::string>{"greeting b", "greeting i", "greeting v", "read request", "select flash"}));
    EXPECT_EQ(sim.Flash(), std::vector<std::uint8_t>(expected.begin() + 1, expected.end()));
}

TEST(SimPty, ClosingTheLineResetsTheDeviceButNotItsMemory)
{
    SimDevice sim;
    {
        Client client(sim.Path());
        // A flash write left after its first data byte.
        EXPECT_EQ(client.Command('w'), Bytes("w"));
        EXPECT_EQ(client.Command('f'), Bytes("f"));
        // Announces five data bytes. Size bytes get no reply, so Command would sit out its timeout
        // here.
        client.Send({0x00, 0x05});
        EXPECT_EQ(client.Command(0x42), (std::vector<std::uint8_t>{0x42}));
    }
    {
        Client client(sim.Path());
        EXPECT_EQ(client.Command('b'), Bytes("b"));
        EXPECT_EQ(client.Command('q'), Bytes("q"));
    }
    EXPECT_EQ(sim.Stop(), 0);
    // The log is what proves the reset. Flash data is echoed, so a 'b' taken as the second data
    // byte would have looked the same to the client, but it would be logged as "flash data 1".
    EXPECT_EQ(sim.LogRoles(),
              (std::vector<std::string>{"write request", "select flash", "flash size high", "flash size low",
                                        "flash data 0", "greeting b", "end"}));
    EXPECT_EQ(sim.Flash().at(0), 0x42);
}

TEST(SimPty, HangupFaultDropsTheLineUnansweredAndExits)
{
    SimDevice sim({"--hangup-after", "2"});
    Client client(sim.Path());
    EXPECT_EQ(client.Command('b'), Bytes("b"));
    // The second byte triggers the hang-up, so it is sent without expecting a reply. It is still
    // logged as received.
    client.Send(Bytes("i"));
    EXPECT_TRUE(client.HungUp());
    EXPECT_TRUE(client.Receive(1).empty());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
    // The line drops before the process is necessarily gone, so its exit is polled for until the
    // deadline.
    while (!sim.HasExited() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(sim.HasExited());
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(sim.LogRoles(), (std::vector<std::string>{"greeting b", "greeting i"}));
}

}  // namespace
}  // namespace quillmar::test
