// SPDX-License-Identifier: MIT
// Images read from files: only regular files, read once, never waited on.
#include "run/ImageFile.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::test;
using namespace std::chrono_literals;

// A program that keeps swapping the path between a regular file and a FIFO
// must never catch a load between its check and its open: a FIFO opened
// for reading waits for a writer, and the run would hang with the port held.
TEST(ImageFile, APathSwappedBetweenAFileAndAFifoNeverBlocksTheLoad)
{
    TempDir dir;
    const auto bytes = PatternImage(300);
    const std::string file = dir / "image.bin", fifo = dir / "fifo", path = dir / "flash.bin";
    WriteFile(file, bytes);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string next = dir / "next";
        for (bool toFifo = true; !stop; toFifo = !toFifo) {
            unlink(next.c_str());
            if (symlink((toFifo ? fifo : file).c_str(), next.c_str()) == 0) rename(next.c_str(), path.c_str());
        }
    });

    constexpr int Loads = 2000;
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    std::atomic<int> loads{0}, files{0}, refused{0};
    std::atomic<bool> wrong{false}, done{false};
    std::thread loader([&] {
        // On two cores the swapper can fall behind for a whole run of
        // loads: they go on until both a file and the FIFO have been met.
        for (int k = 0; (k < Loads || files == 0 || refused == 0) && !stop && std::chrono::steady_clock::now() < giveUp;
             ++k) {
            const Image image = LoadImage(path, 65535);
            if (image.status == ImageStatus::Ok) {
                ++files;
                if (image.bytes != bytes) wrong = true;
            } else if (image.status == ImageStatus::Unreadable) {
                ++refused;
            }
            ++loads;
        }
        done = true;
    });

    // A load that stands still for seconds has opened the FIFO.
    bool blocked = false;
    auto moved = std::chrono::steady_clock::now();
    for (int seen = 0; !done && !blocked;) {
        std::this_thread::sleep_for(20ms);
        if (loads != seen) {
            seen = loads;
            moved = std::chrono::steady_clock::now();
        }
        blocked = !done && std::chrono::steady_clock::now() - moved > 2s;
    }
    stop = true;
    // A writer that comes and goes lets the stuck open return.
    while (!done) {
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
        std::this_thread::sleep_for(1ms);
    }
    loader.join();
    swapper.join();

    EXPECT_FALSE(blocked) << "a load waited on the FIFO after " << loads << " of " << Loads;
    EXPECT_FALSE(wrong) << "a load returned other bytes than the file's";
    EXPECT_GT(files, 0);
    EXPECT_GT(refused, 0);
}

// A file named .bin is raw whatever its bytes look like; other names, and
// --format ihex, keep reading HEX text as what it describes.
TEST(ImageFile, BinFilesAreRawWhateverTheirFirstLine)
{
    TempDir dir;
    const std::string hexText = ":0100000055AA\n:00000001FF\n";
    const std::string brokenHex = ":1\n\x01\x02\xFF";
    struct Case {
        const char* name;
        std::string content;
        ImageFormat format;
        ImageStatus status;
        ImageFormat read;
    } cases[] = {
        {"valid.bin", hexText, ImageFormat::Auto, ImageStatus::Ok, ImageFormat::Raw},
        {"VALID.BIN", hexText, ImageFormat::Auto, ImageStatus::Ok, ImageFormat::Raw},
        {"broken.Bin", brokenHex, ImageFormat::Auto, ImageStatus::Ok, ImageFormat::Raw},
        {"asked.bin", hexText, ImageFormat::IntelHex, ImageStatus::Ok, ImageFormat::IntelHex},
        {"valid.hex", hexText, ImageFormat::Auto, ImageStatus::Ok, ImageFormat::IntelHex},
        {"valid.eep", hexText, ImageFormat::Auto, ImageStatus::Ok, ImageFormat::IntelHex},
        {"valid.bin.hex", hexText, ImageFormat::Auto, ImageStatus::Ok, ImageFormat::IntelHex},
        {"unnamed", hexText, ImageFormat::Auto, ImageStatus::Ok, ImageFormat::IntelHex},
        {"broken.eep", brokenHex, ImageFormat::Auto, ImageStatus::BadHex, ImageFormat::IntelHex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes(c.content.begin(), c.content.end());
        WriteFile(dir / c.name, bytes);
        const Image image = LoadImage(dir / c.name, 512, c.format);
        EXPECT_EQ(image.status, c.status);
        EXPECT_EQ(image.format, c.read);
        if (c.status != ImageStatus::Ok) continue;
        EXPECT_EQ(image.bytes, c.read == ImageFormat::Raw ? bytes : std::vector<std::uint8_t>{0x55});
    }
}
