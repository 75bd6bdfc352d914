// SPDX-License-Identifier: MIT
// The simulator's engine behind a scripted link, its read-back streams cut into chosen chunks.
#pragma once

#include "ScriptedLink.h"
#include "sim/Bootloader.h"

#include <cstddef>
#include <vector>

namespace quillmar::test {

// The simulator's protocol engine behind a scripted link, answering at
// once, with each read-back stream cut into the chunks a test chooses.
class ScriptedDevice {
public:
    explicit ScriptedDevice(ScriptedLink& link, sim::ContentFaults faults = {}) : device_(0, faults)
    {
        link.onSend = [this](std::uint8_t byte, ScriptedLink& l) { Answer(byte, l); };
    }

    // Sizes of the first chunks of every read-back stream; what is left
    // arrives as one more chunk.
    std::vector<std::size_t> readBackChunks;

    sim::Bootloader& Device() { return device_; }

private:
    void Answer(std::uint8_t byte, ScriptedLink& link)
    {
        for (sim::Reply& reply : device_.Feed(byte).replies) {
            if (reply.bytes.size() <= 2) {
                link.Queue(reply.bytes);
                continue;
            }
            std::size_t at = 0;
            for (std::size_t size : readBackChunks) {
                std::size_t take = std::min(size, reply.bytes.size() - at);
                link.Queue({reply.bytes.begin() + at, reply.bytes.begin() + at + take});
                at += take;
            }
            if (at < reply.bytes.size()) link.Queue({reply.bytes.begin() + at, reply.bytes.end()});
        }
    }

    sim::Bootloader device_;
};

}  // namespace quillmar::test
