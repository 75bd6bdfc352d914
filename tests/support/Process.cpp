// SPDX-License-Identifier: MIT
// Child processes started with posix_spawn, waited on within a limit, their output in files.
#include "Process.h"

#include "serial/PortHolders.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs child programs with their output in files, unless a terminal is given, and collects exit
// status, output and elapsed time. The ChildProcess constructor spawns at once; Wait polls until
// the child ends or the limit passes, reaps it and reads the files, which can also be read during
// the run. pid_ is non-negative while a child needs reaping, and the destructor and Signal go by
// it. RunProcess, RunAsNobody and HoldOpen build on this class.
extern char** environ;

namespace quillmar::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ProcessSetting& setting)
{
    const std::string out = dir_ / "out", err = dir_ / "err";
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    // Points into the strings of `all`, which must not change until the spawn is done.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without a terminal the child reads end of file at once instead of waiting on the test's
    // input. O_NOCTTY keeps a given terminal from becoming the child's controlling one.
    posix_spawn_file_actions_addopen(&actions, 0,
                                     setting.stdinTerminal.empty() ? "/dev/null" : setting.stdinTerminal.c_str(),
                                     setting.stdinTerminal.empty() ? O_RDONLY : O_RDWR | O_NOCTTY, 0);
    if (setting.stdoutTerminal.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, setting.stdoutTerminal.c_str(), O_RDWR | O_NOCTTY, 0);
    }
    if (setting.stderrTerminal.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, setting.stderrTerminal.c_str(), O_RDWR | O_NOCTTY, 0);
    }

    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    // "NAME=value" replaces the variable, a bare "NAME" only removes it. The match includes the
    // equals sign, so changing A leaves AB alone.
    for (const std::string& change : setting.environment) {
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(environment, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
        if (change.find('=') != std::string::npos) environment.push_back(change);
    }
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    started_ = std::chrono::steady_clock::now();
    // Returns the error number itself, not -1 with errno. On a throw the destructor does not run,
    // and there is no child to reap.
    int rc = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
}

ChildProcess::~ChildProcess()
{
    if (pid_ < 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

// The limit counts from the start of the child, not from this call: with 10 s, a call made 4 s in
// waits 6 s at most. Call it once per child.
ProcessResult ChildProcess::Wait(std::chrono::milliseconds limit)
{
    ProcessResult result;
    int status = 0;
    for (;;) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;
        if (std::chrono::steady_clock::now() - started_ > limit) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            result.killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Once reaped, the number may be reused; clearing it keeps Signal and the destructor off
    // another process.
    pid_ = -1;
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    // A child ended by a signal gives -1, also when killed above; `killed` tells the two apart.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto o = ReadFile(dir_ / "out"), e = ReadFile(dir_ / "err");
    result.out.assign(o.begin(), o.end());
    result.err.assign(e.begin(), e.end());
    return result;
}

std::string ChildProcess::ErrorsSoFar() const
{
    const auto bytes = ReadFile(dir_ / "err");
    return std::string(bytes.begin(), bytes.end());
}

std::string ChildProcess::OutputSoFar() const
{
    const auto bytes = ReadFile(dir_ / "out");
    return std::string(bytes.begin(), bytes.end());
}

void ChildProcess::Signal(int signal)
{
    if (pid_ >= 0) kill(pid_, signal);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args)
{
    return ChildProcess(program, args).Wait();
}

std::string InPath(const std::string& program)
{
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(path, dir, ':');) {
        // Empty entries, which a shell takes as the current directory, are skipped. The first
        // match wins.
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    }
    return {};
}

// Tests what RunAsNobody depends on, root and setpriv; an empty string means it can run.
std::string WhyNotUnprivileged()
{
    if (geteuid() != 0) return "needs root";
    if (InPath("setpriv").empty()) return "needs setpriv";
    return {};
}

ProcessResult RunAsNobody(const TempDir& dir, const std::string& program, const std::vector<std::string>& args)
{
    namespace fs = std::filesystem;
    // Others may enter and read but not write, so that user 65534 can reach the copy below. The
    // program's own directory may be closed to that user.
    fs::permissions(dir.Path(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                        | fs::perms::others_exec);
    const std::string copy = dir / fs::path(program).filename().string();
    if (!fs::exists(copy)) fs::copy_file(program, copy);
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", copy};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess(InPath("setpriv"), all);
}

std::unique_ptr<ChildProcess> HoldOpen(const std::string& path)
{
    // The path travels as $0 and needs no quoting. exec turns the shell into sleep under the same
    // process number, so killing the child also closes the file.
    auto holder =
        std::make_unique<ChildProcess>(InPath("sh"), std::vector<std::string>{"-c", "exec sleep 60 <>\"$0\"", path});
    for (int k = 0; k < 1000; ++k) {
        for (const ProcessInfo& p : ProcessesHolding(path)) {
            // The shell opens the file before it becomes sleep, so the name is checked too. The
            // loop allows about 10 s of sleeping in all.
            if (p.name == "sleep") return holder;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("sleep never opened " + path);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a",
    // "" and "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string ReadLine(int fd, int timeoutMs)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // One deadline covers the whole line, so a slow trickle of bytes cannot extend the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return line;
        char c;
        // One byte at a time, so nothing after the newline is consumed and the next call starts
        // there. A timeout, end of file or error returns what has come so far.
        if (read(fd, &c, 1) != 1 || c == '\n') return line;
        line += c;
    }
}

}  // namespace quillmar::test
