// SPDX-License-Identifier: MIT
// A baud rate set by its number, for the rates termios has no B constant for.
#pragma once

// A rate set by number, for the rates termios has no B constant for
// (250000): Linux takes any rate through termios2 and BOTHER. False where
// the system or the driver does not.
namespace quillmar {

bool SetExactRate(int fd, long rate);
// Whether SetExactRate can set any rate at all on this system.
bool ExactRatesSettable();

}  // namespace quillmar
