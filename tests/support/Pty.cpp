// SPDX-License-Identifier: MIT
// Pseudo-terminals, exclusive holds, programs run on a terminal and the screen they leave.
#include "Pty.h"

#include "serial/SerialLink.h"

#include <stdexcept>
#include <thread>

#include <cerrno>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quillmar::test {

// Gives tests the far end of a terminal, a hold on a port and a picture of what a program drew.
// OnATerminal makes a Pty, starts the child on its slave and drains the master on a second thread,
// and ScreenLines can replay the text that comes back. The flag checks open the port afresh by its
// path, so they share no descriptor with a holder.
Pty::Pty()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    slavePath_ = ptsname(master_);
}

Pty::~Pty()
{
    CloseMaster();
}

void Pty::CloseMaster()
{
    if (master_ >= 0) close(master_);
    master_ = -1;
}

ExclusiveHolder::ExclusiveHolder(const std::string& path)
{
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || ioctl(fd_, TIOCEXCL) != 0) throw std::runtime_error("cannot hold " + path);
}

ExclusiveHolder::~ExclusiveHolder()
{
    // The flag belongs to the terminal, not to this descriptor, so closing alone could leave it
    // set while a pty's master is still open.
    ioctl(fd_, TIOCNXCL);
    close(fd_);
}

int ExclusiveHolder::Flag() const
{
    int exclusive = -1;
    ioctl(fd_, TIOCGEXCL, &exclusive);
    return exclusive;
}

int ExclusiveFlag(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A refused open already answers: EBUSY means the flag is set, while a missing path, say,
    // gives -1.
    if (fd < 0) return errno == EBUSY ? 1 : -1;
    int exclusive = -1;
    ioctl(fd, TIOCGEXCL, &exclusive);
    close(fd);
    return exclusive;
}

bool PortIsFree(const std::string& path)
{
    SerialLink probe;
    return ExclusiveFlag(path) == 0 && probe.OpenPort(path, 0);
}

TerminalRun OnATerminal(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& environment, unsigned short columns, unsigned short rows)
{
    Pty pty;
    const winsize size{rows, columns, 0, 0};
    ioctl(pty.Master(), TIOCSWINSZ, &size);
    std::string screen;
    ChildProcess child(program, args, {environment, pty.SlavePath()});
    // Read as it comes, so a full terminal never holds the program up; the
    // read fails once the program has closed its end.
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = read(pty.Master(), buffer, sizeof buffer)) > 0;) screen.append(buffer, n);
    });
    TerminalRun run{child.Wait(std::chrono::seconds(60)), {}};
    // The screen belongs to the reader until it ends; joining first also lets it drain what the
    // child left in the pty.
    reader.join();
    for (std::size_t at; (at = screen.find("\r\n")) != std::string::npos;) screen.replace(at, 2, "\n");
    run.screen = screen;
    return run;
}

std::vector<std::string> ScreenLines(const std::string& output)
{
    std::vector<std::string> lines(1);
    std::size_t row = 0, column = 0;
    for (std::size_t k = 0; k < output.size(); ++k) {
        const char c = output[k];
        if (c == '\033' && k + 1 < output.size() && output[k + 1] == '[') {
            std::size_t end = k + 2;
            unsigned n = 0;
            while (end < output.size() && output[end] >= '0' && output[end] <= '9') n = n * 10 + (output[end++] - '0');
            if (end >= output.size()) break;
            // With n of 0 or none the cursor goes up one row, and it stops at the top: from row 1,
            // ESC [ 3 A leads to row 0.
            if (output[end] == 'A') row -= std::min<std::size_t>(row, n == 0 ? 1 : n);
            if (output[end] == 'K') lines[row].resize(std::min(lines[row].size(), column));
            k = end;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            column = 0;
            if (++row == lines.size()) lines.emplace_back();
        } else {
            std::string& line = lines[row];
            // Characters overwrite in place, so "12%\r9" shows "92%". After a move up, the column
            // may lie past the end of a shorter line, which is first padded with spaces.
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace quillmar::test
