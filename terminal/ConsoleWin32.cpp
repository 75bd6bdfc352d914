// SPDX-License-Identifier: MIT
// The Windows console: escape mode, window size, Ctrl-C as a stop request, keys by _getch.
#include "Console.h"

#include <windows.h>
#include <conio.h>
#include <csignal>
#include <cstdlib>
#include <io.h>

namespace quillmar::console {

namespace {

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    // Asked twice: the default handler ends the program.
    return RaiseStopRequest(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM) ? TRUE : FALSE;
}

}  // namespace

bool IsTerminal(std::FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}

bool TakesEscapes(std::FILE* stream)
{
    const char* noColor = std::getenv("NO_COLOR");
    if (!IsTerminal(stream) || (noColor != nullptr && *noColor != '\0')) return false;
    // A console takes escape sequences only once asked to.
    HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return false;
    return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool ShowsUtf8(std::FILE* stream)
{
    return IsTerminal(stream) && GetConsoleOutputCP() == CP_UTF8;
}

Size TerminalSize(std::FILE* stream)
{
    Size size;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), &info)) {
        size.columns = info.srWindow.Right - info.srWindow.Left + 1;
        size.rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    }
    return size;
}

void CatchStopRequests()
{
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StartKeys()
{
    return _isatty(_fileno(stdin)) != 0;
}

int TakeKey()
{
    // _getch() takes a key without echo and without Enter.
    return _isatty(_fileno(stdin)) != 0 && _kbhit() ? _getch() : -1;
}

void StopKeys() {}

}  // namespace quillmar::console
