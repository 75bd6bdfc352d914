// SPDX-License-Identifier: MIT
// The baud rates Quillmar offers, in one table that every front end's list is made from.
#pragma once

#include <string>

namespace quillmar {

struct OfferedRate {
    long rate;
    // In the window's and the page's list: the standard rates every serial port has.
    bool listed;
};

// Every rate a front end may ask for exactly: the window's list and the fast ones AVRs run at
// (250000, 500000 and 1000000 divide 16 MHz evenly). The build reads this table for the page's
// list and the shell's completions: one row a line, as it stands.
// clang-format off
inline constexpr OfferedRate OfferedRates[] = {
    {1200, true},
    {2400, true},
    {4800, true},
    {9600, true},
    {19200, true},
    {38400, true},
    {57600, true},
    {115200, true},
    {230400, false},
    {250000, false},
    {460800, false},
    {500000, false},
    {921600, false},
    {1000000, false},
};
// clang-format on

inline constexpr long DefaultBaudRate = 19200;

// Whether this system's link can set `rate` exactly: every rate of the
// table on Linux, Windows and the page; on POSIX alone only those termios
// has a constant for. Each link's file answers for its own.
bool LinkSetsRate(long rate);

// The window's reading of its baud text, as atol reads it (leading blanks,
// a sign, digits): one of the listed rates, or 0 for any other text, when
// the port keeps the rate it has.
long SelectedBaudRate(const std::string& baudText);

}  // namespace quillmar
