// SPDX-License-Identifier: MIT
// quillmar-sim started on its pseudo-terminal and stopped, and what it captured read back.
#include "SimDevice.h"

#include "Process.h"

#include <fstream>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the simulator as a child and reads its results from files in a temporary directory. The
// constructor spawns it and waits for the port name on its stdout. Stop and HasExited reap it and
// set pid_ to -1, which tells both that it is gone. The readers only open the files, so what they
// return depends on how much the child has written by then.
extern char** environ;

namespace quillmar::test {

SimDevice::SimDevice(std::vector<std::string> options, bool clearsExclusive)
{
    std::vector<std::string> args = {QUILLMAR_SIM_PATH,   "--capture",   dir_ / "capture",   "--log",
                                     dir_ / "log",        "--flash-out", dir_ / "flash.bin", "--eeprom-out",
                                     dir_ / "eeprom.bin", "--line-log",  dir_ / "line"};
    if (!clearsExclusive) args.push_back("--keep-exclusive");
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, a child that dies early ends the pipe, and
    // ReadLine need not wait out its 10 seconds.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start quillmar-sim");
    }
    path_ = ReadLine(out[0], 10000);
    close(out[0]);
    if (path_.empty()) {
        // A constructor that throws runs no destructor, so the child has to be ended here.
        Stop();
        throw std::runtime_error("quillmar-sim printed no port");
    }
}

SimDevice::~SimDevice()
{
    Stop();
}

bool SimDevice::HasExited()
{
    if (pid_ < 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        // Once reaped, the pid may pass to another process, so Stop must not signal it.
        pid_ = -1;
        return true;
    }
    return false;
}

int SimDevice::Stop()
{
    if (pid_ >= 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = status;
        pid_ = -1;
    }
    // A child ended by a signal has no exit status and gives -1; a later call repeats the kept
    // answer.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void SimDevice::AwaitReceived(std::size_t count) const
{
    for (int k = 0; k < 2000 && Received().size() < count; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::vector<std::uint8_t> SimDevice::Received() const
{
    return ReadFile(dir_ / "capture");
}

std::vector<std::string> SimDevice::LogRoles() const
{
    std::vector<std::string> roles;
    std::ifstream in(dir_ / "log");
    // A log line such as "3 41 sign on" yields "sign on"; the first two fields are read only to
    // step past them.
    std::string index, hex, role;
    while (in >> index >> hex && std::getline(in, role)) roles.push_back(role.substr(role.find_first_not_of(' ')));
    return roles;
}

std::vector<std::string> SimDevice::LineSettings() const
{
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "line");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::uint8_t> SimDevice::Flash() const
{
    return ReadFile(dir_ / "flash.bin");
}

std::vector<std::uint8_t> SimDevice::Eeprom() const
{
    return ReadFile(dir_ / "eeprom.bin");
}

}  // namespace quillmar::test
