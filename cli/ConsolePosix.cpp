// SPDX-License-Identifier: MIT
#include "Console.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

namespace quillmar::console {

namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnStopSignal(int signal)
{
    if (RaiseStopRequest(signal)) return;
    // Asked twice: the run did not stop, so the program does.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

bool IsTerminal(std::FILE* stream)
{
    return isatty(fileno(stream)) == 1;
}

bool TakesEscapes(std::FILE* stream)
{
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return IsTerminal(stream) && (noColor == nullptr || *noColor == '\0') && term != nullptr && *term != '\0'
           && std::strcmp(term, "dumb") != 0;
}

Size TerminalSize(std::FILE* stream)
{
    Size size;
    winsize w{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &w) == 0) {
        if (w.ws_col > 0) size.columns = w.ws_col;
        if (w.ws_row > 0) size.rows = w.ws_row;
    }
    return size;
}

void CatchStopRequests()
{
    for (int signal : StopSignals) {
        struct sigaction action{};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a wait under way should end and look at the request.
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace quillmar::console
