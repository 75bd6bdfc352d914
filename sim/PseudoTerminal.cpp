// SPDX-License-Identifier: MIT
// The simulator's pseudo-terminal: the master, a link to the slave, clients' opens and closes.
#include "PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::sim {

namespace {

// Ample for a close to reach the line; a close that leaves the line held
// (a client's second descriptor) costs this much once.
constexpr int CloseSettleMs = 5;

std::string Failure(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

}  // namespace

PseudoTerminal::~PseudoTerminal()
{
    RemoveLink();
    Close();
}

bool PseudoTerminal::Open(bool raw, std::string& error)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) {
        error = Failure("posix_openpt");
        return false;
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    if (fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) != 0 || grantpt(master_) != 0
        || unlockpt(master_) != 0) {
        error = Failure("pseudo-terminal set-up");
        return false;
    }
    const char* slave = ptsname(master_);
    if (slave == nullptr) {
        error = Failure("ptsname");
        return false;
    }
    slavePath_ = slave;

    // On Linux the master's termios calls reach the slave's line.
    if (tcgetattr(master_, &line_) != 0) {
        error = Failure("tcgetattr");
        return false;
    }
    if (raw) {
        cfmakeraw(&line_);
        if (tcsetattr(master_, TCSANOW, &line_) != 0) {
            error = Failure("tcsetattr");
            return false;
        }
    }

    // Until the slave has been opened once the master does not report
    // POLLHUP; one open and close makes the first client look like every
    // later one.
    int probe = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) {
        error = Failure(slavePath_);
        return false;
    }
    close(probe);

    // Watched only after the probe, whose own notes would look like a client.
    notes_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notes_ >= 0 && inotify_add_watch(notes_, slave, IN_OPEN | IN_CLOSE) < 0) {
        close(notes_);
        notes_ = -1;
    }
    return true;
}

bool PseudoTerminal::Link(const std::string& path, std::string& error)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            error = path + ": exists and is not a symbolic link";
            return false;
        }
        unlink(path.c_str());
    }
    if (symlink(slavePath_.c_str(), path.c_str()) != 0) {
        error = Failure(path);
        return false;
    }
    linkPath_ = path;
    return true;
}

void PseudoTerminal::RemoveLink()
{
    if (linkPath_.empty()) return;
    // Only our own link: another simulator may have taken the name since.
    std::vector<char> target(slavePath_.size() + 2);
    ssize_t n = readlink(linkPath_.c_str(), target.data(), target.size());
    if (n >= 0 && std::string(target.data(), static_cast<std::size_t>(n)) == slavePath_) {
        unlink(linkPath_.c_str());
    }
    linkPath_.clear();
}

void PseudoTerminal::ResetLine()
{
    // What the last client left unread the kernel has already dropped.
    if (HungUp()) tcsetattr(master_, TCSANOW, &line_);
}

PseudoTerminal::Exclusive PseudoTerminal::ClearExclusive()
{
    // A new client has the line: the flag, if any, is its own.
    if (!HungUp()) return Exclusive::NotSet;
    // Only a descriptor of the slave reaches the flag, and only a process
    // with CAP_SYS_ADMIN may open the slave past it.
    const int slave = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return errno == EBUSY ? Exclusive::OnlyRootMayClear : Exclusive::NotSet;
    int exclusive = 0;
    const bool set = ioctl(slave, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    if (set) ioctl(slave, TIOCNXCL);
    close(slave);
    return set ? Exclusive::Cleared : Exclusive::NotSet;
}

void PseudoTerminal::Close()
{
    if (notes_ >= 0) close(notes_);
    notes_ = -1;
    if (master_ >= 0) close(master_);
    master_ = -1;
}

bool PseudoTerminal::HungUp() const
{
    pollfd p{master_, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
}

bool PseudoTerminal::TakeClientClose()
{
    bool closed = false;
    bool reopened = false;
    ReadNotes(closed, reopened);
    if (reopened) return true;
    if (!closed) return false;

    // The note comes just before the close takes effect on the line. With
    // no events asked for, poll wakes only for the hang-up.
    pollfd p{master_, 0, 0};
    if (poll(&p, 1, CloseSettleMs) > 0 && (p.revents & POLLHUP)) return true;
    // Or the line was taken again before the hang-up could be seen: any
    // open from now on comes after the close.
    ReadNotes(closed, reopened);
    return reopened;
}

void PseudoTerminal::DiscardClientNotes()
{
    bool closed = false;
    bool reopened = false;
    ReadNotes(closed, reopened);
}

void PseudoTerminal::ReadNotes(bool& closed, bool& reopened)
{
    if (notes_ < 0) return;
    // The kernel merges like notes that follow each other, so they cannot be
    // counted; only an open after a close means something.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = read(notes_, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* note = reinterpret_cast<const inotify_event*>(buffer + at);
            if (note->mask & IN_CLOSE) closed = true;
            if (note->mask & IN_OPEN) reopened = reopened || closed;
            at += static_cast<ssize_t>(sizeof(inotify_event) + note->len);
        }
    }
}

}  // namespace quillmar::sim
