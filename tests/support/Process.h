// SPDX-License-Identifier: MIT
// Programs run as child processes with bounded waits, their output collected, and ports held open.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "TempFiles.h"

namespace quillmar::test {

struct ProcessResult {
    int status = -1;  // exit status, -1 when killed
    std::string out;
    std::string err;
    bool killed = false;  // it ran past its time limit
    std::chrono::milliseconds elapsed{0};
};

// How a program is started, beyond its arguments.
struct ProcessSetting {
    // "NAME=value" set, or "NAME" removed, in its environment.
    std::vector<std::string> environment;
    // A terminal for its stderr (a pty's slave) instead of a file.
    std::string stderrTerminal{};
    // A terminal for its stdin (a pty's slave) instead of /dev/null.
    std::string stdinTerminal{};
    // A terminal for its stdout (a pty's slave) instead of a file.
    std::string stdoutTerminal{};
};

// A program started with stdin closed, its output collected in files.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const ProcessSetting& setting = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for its end; past `limit` it is killed, so a hang shows as a
    // failure instead of stalling the suite.
    ProcessResult Wait(std::chrono::milliseconds limit = std::chrono::hours(1));
    void Signal(int signal);
    // What it has written to stderr so far (a file's, not a terminal's).
    std::string ErrorsSoFar() const;
    // What it has written to stdout so far.
    std::string OutputSoFar() const;
    pid_t Pid() const { return pid_; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_;
};

// Runs a program to its end with stdin closed, collecting what it printed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args);

// Where PATH finds a program; empty when it does not.
std::string InPath(const std::string& program);

// Why programs cannot be run here as an unprivileged user (they need root
// and setpriv); empty when they can.
std::string WhyNotUnprivileged();

// `program` run as nobody (uid and gid 65534, no groups), from a copy in
// `dir` that any user may reach: root opens any node, so a refusal must be
// someone else's.
ProcessResult RunAsNobody(const TempDir& dir, const std::string& program, const std::vector<std::string>& args);

// A program (sleep) that has `path` open for reading and writing and does
// nothing with it, as cat or a serial monitor holds a port. Returned once
// it has the port open.
std::unique_ptr<ChildProcess> HoldOpen(const std::string& path);

// The first line a child writes to the pipe `fd`, without its end; what
// came before `timeoutMs` ran out, or before the pipe closed.
std::string ReadLine(int fd, int timeoutMs);

// A program's output, line by line, without the line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace quillmar::test
