// SPDX-License-Identifier: MIT
// The fault table: quillmar-cli over the real link against quillmar-sim,
// one row per way a device, a port or an image can go wrong. Every row must
// end in time, say the right thing, exit with the right status, never claim
// a memory it could not confirm, send exactly what it announced, and leave
// the port free.
#include "serial/SerialLink.h"
#include "support/FaultRows.h"
#include "support/HostStream.h"
#include "support/Process.h"
#include "support/Pty.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::test;
using namespace std::chrono_literals;

namespace {

// Gone with the adapter: the device has hung up and closed its side. The
// pty's number may already serve another row's device, so its path proves
// nothing either way.
bool Gone(SimDevice& sim)
{
    // A loaded machine (the sanitizers, rows side by side) can take seconds.
    for (int k = 0; k < 1000 && !sim.HasExited(); ++k) std::this_thread::sleep_for(5ms);
    return sim.HasExited();
}

class FaultTable : public ::testing::TestWithParam<Row> {
protected:
    std::string Place(const char* name, const ImageArg& image)
    {
        switch (image.kind) {
        case ImageArg::None: return {};
        case ImageArg::Directory: return files.Path().string();
        // Root reads any file whatever its mode; this one fails in read itself.
        case ImageArg::Unreadable: return "/proc/self/mem";
        // Rows share the directory: a FIFO left by one would stall the next's write.
        case ImageArg::Fifo:
            std::filesystem::remove(files / name);
            mkfifo((files / name).c_str(), 0600);
            return files / name;
        case ImageArg::Bytes:
            std::filesystem::remove(files / name);
            WriteFile(files / name, image.bytes);
            return files / name;
        }
        return {};
    }

    void Check(const Row& row)
    {
        std::optional<SimDevice> sim;
        std::optional<SerialLink> holder;
        std::unique_ptr<ExclusiveHolder> exclusiveHolder;
        std::string port;
        const std::string regular = files / "notes.txt";
        WriteFile(regular, Bytes("keep me"));
        switch (row.port) {
        case Port::Sim:
        case Port::HeldBySomeoneElse:
        case Port::HeldExclusively:
            sim.emplace(row.sim, row.after == After::FreedByTheDevice);
            port = sim->Path();
            break;
        case Port::Missing: port = files / "no-such-port"; break;
        case Port::RegularFile: port = regular; break;
        case Port::Directory: port = files.Path().string(); break;
        }
        if (row.port == Port::HeldBySomeoneElse) {
            holder.emplace();
            ASSERT_TRUE(holder->OpenPort(port, 19200));
        }
        if (row.port == Port::HeldExclusively) {
            // Root walks past the flag: only reading it first keeps the run out.
            exclusiveHolder = std::make_unique<ExclusiveHolder>(port);
        }

        std::vector<std::string> args = {"--port", port};
        const std::string flashPath = Place("flash.bin", row.flash);
        const std::string eepromPath = Place("eeprom.eep", row.eeprom);
        if (!flashPath.empty()) args.insert(args.end(), {"--flash", flashPath});
        if (!eepromPath.empty()) args.insert(args.end(), {"--eeprom", eepromPath});
        if (row.verify) args.push_back("--verify");
        args.insert(args.end(), row.cli.begin(), row.cli.end());

        ChildProcess cli(QUILLMAR_CLI_PATH, args);
        if (row.during) row.during(*sim, cli, flashPath);
        const ProcessResult r = cli.Wait(row.bound + 30s);

        // Ends, in time.
        ASSERT_FALSE(r.killed) << "still running after " << (row.bound + 30s).count() << " ms";
        EXPECT_LE(r.elapsed, row.bound);

        // Says the right thing, with the right status.
        EXPECT_EQ(r.status, row.status) << r.err;
        std::vector<std::string> messages, statuses;
        for (const std::string& line : Lines(r.err)) {
            if (line.rfind("quillmar-cli: ", 0) == 0)
                messages.push_back(line.substr(14));
            else
                statuses.push_back(line);
        }
        // A port error may be followed by the front end's notes on the port.
        if (!row.messages.empty() && row.messages.back() == PortError && messages.size() > row.messages.size())
            messages.resize(row.messages.size());
        std::vector<std::string> expectedMessages = row.messages;
        for (std::string& m : expectedMessages) {
            if (auto at = m.find("FLASH_FILE"); at != std::string::npos) m.replace(at, 10, flashPath);
            if (auto at = m.find("EEPROM_FILE"); at != std::string::npos) m.replace(at, 11, eepromPath);
        }
        EXPECT_EQ(messages, expectedMessages) << r.err;

        // A line per memory, and never success for a memory that failed.
        const std::vector<std::string> results = Lines(r.out);
        const std::vector<std::string> lines = row.status == 0 && row.results.empty() ? UsualSummary(row) : row.results;
        EXPECT_EQ(results.size(), lines.size()) << r.out;
        for (std::size_t k = 0; k < std::min(results.size(), lines.size()); ++k)
            EXPECT_TRUE(Matches(results[k], lines[k])) << results[k] << "\n  expected: " << lines[k];
        if (row.status == 1) {
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(statuses.back(), "Failed.");
        }

        // Leaves the port free, or gone with the adapter.
        if (row.after == After::Gone) {
            EXPECT_TRUE(Gone(*sim));
        } else if (sim) {
            holder.reset();
            if (exclusiveHolder) {
                EXPECT_EQ(exclusiveHolder->Flag(), 1) << "the holder's exclusive flag was cleared";
                exclusiveHolder.reset();
            }
            bool free = PortIsFree(port);
            for (int k = 0; !free && row.after == After::FreedByTheDevice && k < 100; ++k) {
                std::this_thread::sleep_for(20ms);
                free = PortIsFree(port);
            }
            EXPECT_TRUE(free);
        }
        EXPECT_EQ(ReadFile(regular), Bytes("keep me"));

        // Sends exactly what it announced, and nothing past the failure.
        if (!sim) return;
        sim->Stop();
        const auto received = sim->Received();
        auto expected = Conversation(row);
        if (row.received != Whole) expected.resize(std::min(row.received, expected.size()));
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected) << "the device received another conversation";
        const HostStream stream = ParseHostStream(received);
        EXPECT_EQ(stream.error, "");
        if (stream.flashAnnounced && !stream.cutShort) {
            EXPECT_EQ(stream.flashData.size(), *stream.flashAnnounced);
        }
        if (stream.ended) {
            EXPECT_FALSE(stream.cutShort);
        }
        EXPECT_EQ(stream.ended, row.received == Whole);
    }

    TempDir files;
};

}  // namespace

TEST_P(FaultTable, EndsInTimeWithTheRightWordsAndNothingHidden)
{
    const Row& row = GetParam();
    if (row.needsRoot && geteuid() != 0) GTEST_SKIP() << "only root can stage this fault";
    // The rows that end the run by SIGQUIT or SIGABRT leave no core file.
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
    Check(row);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTable, ::testing::ValuesIn(FaultRows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return TestName(info.param); });
