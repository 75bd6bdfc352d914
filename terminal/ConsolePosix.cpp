// SPDX-License-Identifier: MIT
// The POSIX console: isatty and TIOCGWINSZ, signals as stop requests, keys by termios and poll.
#include "Console.h"

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace quillmar::console {

namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

termios keptSettings{};
bool keysStarted = false;

void OnStopSignal(int signal)
{
    if (RaiseStopRequest(signal)) return;
    // Asked twice: the run did not stop, so the program does, leaving the
    // terminal as it found it.
    if (keysStarted) tcsetattr(STDIN_FILENO, TCSANOW, &keptSettings);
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

bool ShowsUtf8(std::FILE* stream)
{
    if (!IsTerminal(stream)) return false;
    // The first of them that is set is the one the C library goes by.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string locale = value;
        for (char& c : locale) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return locale.find("utf-8") != std::string::npos || locale.find("utf8") != std::string::npos;
    }
    return false;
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
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a wait under way should end and look at the request.
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
    }
}

bool StartKeys()
{
    if (keysStarted) return true;
    if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &keptSettings) != 0) return false;
    termios keys = keptSettings;
    // Ctrl-C stays a signal.
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    keysStarted = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
    return keysStarted;
}

int TakeKey()
{
    if (!keysStarted) return -1;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    unsigned char key = 0;
    if (poll(&in, 1, 0) != 1 || read(STDIN_FILENO, &key, 1) != 1) return -1;
    return key;
}

void StopKeys()
{
    if (!keysStarted) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &keptSettings);
    keysStarted = false;
}

}  // namespace quillmar::console
