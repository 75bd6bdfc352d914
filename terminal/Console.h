// SPDX-License-Identifier: MIT
// The console quillmar-cli runs on: terminals, their size, keys, stop requests by signal.
#pragma once

#include <atomic>
#include <cstdio>

// What differs between the systems quillmar-cli runs on: terminals and the
// signals that stop a program.
namespace quillmar::console {

bool IsTerminal(std::FILE* stream);

// Whether a terminal may be sent escape sequences: not when the user asked
// for none (NO_COLOR) or the terminal cannot take them (TERM=dumb).
bool TakesEscapes(std::FILE* stream);

// Whether a terminal shows UTF-8 text as the characters it stands for:
// the locale's (LC_ALL, LC_CTYPE, LANG) on POSIX, the console's output
// code page on Windows.
bool ShowsUtf8(std::FILE* stream);

// A terminal's size in characters; 80 by 24 where it does not say.
struct Size {
    int columns = 80;
    int rows = 24;
};
Size TerminalSize(std::FILE* stream);

// From now on Ctrl-C, and whatever else asks the program to stop (SIGTERM,
// a closed terminal), raises StopRequest() instead of ending the program,
// so that a run under way can stop where it stands, release the port and
// say what it left half done. A second request ends the program at once.
void CatchStopRequests();
const std::atomic<bool>& StopRequest();
// The signal behind the stop request (SIGINT for Ctrl-C), 0 while none came.
int StopSignal();

// Keys typed on a terminal's stdin, one at a time, without Enter and
// without echo, from StartKeys() to StopKeys(); false from StartKeys()
// where stdin is no terminal, whose end then means nothing.
bool StartKeys();
// A key waiting, or -1 when none is.
int TakeKey();
void StopKeys();

// For each system's handler: raises the request; false when it was up
// already, so that the second request can end the program.
bool RaiseStopRequest(int signal);

}  // namespace quillmar::console
