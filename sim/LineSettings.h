// SPDX-License-Identifier: MIT
// What a client set on its end of the simulator's line: rate, data bits, parity, stop bits.
#pragma once

#include <optional>
#include <string>

namespace quillmar::sim {

// What a client has set on its end of the line.
struct LineSettings {
    long rate = 0;
    int dataBits = 8;
    char parity = 'N';  // N, E or O
    int stopBits = 1;
};

// Read through the pseudo-terminal's master, which Linux answers with the
// slave's settings, rates set by number (BOTHER) included.
std::optional<LineSettings> ReadLineSettings(int master);

// "250000 8N1"
std::string Describe(const LineSettings& line);

}  // namespace quillmar::sim
