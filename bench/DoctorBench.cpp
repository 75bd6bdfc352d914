// SPDX-License-Identifier: MIT
// quillmar-bench-doctor: how long quillmar-cli doctor takes, start to exit, on this machine and on a tray of 32 adapters.
//
// Each run is the whole command as a user types it: the program starts,
// reads the system, prints its checks as JSON and ends. On this machine
// with no port named, and on a machine laid out under a root as the
// doctor's tests lay one out, with 32 FTDI adapters on a hub, ModemManager
// and brltty's rules present. Prints a Markdown table; exits 1 when a
// target is missed.
#include "tests/support/FakeSystem.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Well under a second: a quarter of one on a machine without a port, and
// a second for 32 ports, each with every check.
constexpr double MachineTarget = 0.250;
constexpr double TrayTarget = 1.0;
constexpr unsigned TrayAdapters = 32;

// One run of the command to its end, its output into `out`; its time.
double Run(const std::vector<std::string>& command, const char* out = "/dev/null")
{
    std::vector<char*> argv;
    std::vector<std::string> copy = command;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto started = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "quillmar-bench-doctor: cannot start %s\n", argv[0]);
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit 1 is the doctor's "something would fail", which the tray has.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        std::fprintf(stderr, "quillmar-bench-doctor: %s failed\n", argv[0]);
        std::exit(2);
    }
    return std::chrono::duration<double>(Clock::now() - started).count();
}

struct Figures {
    double median, worst;
};

Figures Measure(const std::vector<std::string>& command, int runs)
{
    Run(command);  // the program's pages in the cache, as for any second run
    std::vector<double> times;
    for (int k = 0; k < runs; ++k) times.push_back(Run(command));
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

}  // namespace

int main(int argc, char** argv)
{
    std::string cli;
    int runs = 20;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--cli") == 0 && k + 1 < argc)
            cli = argv[++k];
        else if (std::strcmp(argv[k], "--runs") == 0 && k + 1 < argc)
            runs = std::max(1, std::atoi(argv[++k]));
        else {
            std::fprintf(stderr, "usage: quillmar-bench-doctor --cli QUILLMAR-CLI [--runs N]\n");
            return 2;
        }
    }
    if (cli.empty()) {
        std::fprintf(stderr, "usage: quillmar-bench-doctor --cli QUILLMAR-CLI [--runs N]\n");
        return 2;
    }

    quillmar::test::FakeSystem tray;
    tray.Groups({"dialout"}, {"dialout"});
    tray.BrlttyRules();
    tray.Process(612, "ModemManager");
    for (unsigned k = 0; k < TrayAdapters; ++k) {
        quillmar::test::FakeSystem::Usb ftdi;
        ftdi.socket = "1-" + std::to_string(k + 1);
        ftdi.tty = "ttyUSB" + std::to_string(k);
        char serial[16];
        std::snprintf(serial, sizeof serial, "A5%06u", k);
        ftdi.serial = serial;
        tray.Plug(ftdi);
    }

    // The tray's figure counts only if every port was looked at.
    const std::vector<std::string> onTray = {cli, "doctor", "--json", "--root", tray.Root()};
    const std::string said = tray.Root() + "/said.json";
    Run(onTray, said.c_str());
    std::ifstream in(said);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned timers = 0;
    for (std::size_t at = 0; (at = text.find("\"id\": \"latency\"", at)) != std::string::npos; ++at) ++timers;
    if (timers != TrayAdapters) {
        std::fprintf(stderr, "quillmar-bench-doctor: the doctor saw %u of the tray's %u adapters\n", timers,
                     TrayAdapters);
        return 2;
    }

    const Figures machine = Measure({cli, "doctor", "--json"}, runs);
    const Figures hub = Measure(onTray, runs);
    std::printf(
        "| quillmar-cli doctor, start to exit | runs | median | worst | target |\n"
        "|---|---|---|---|---|\n"
        "| this machine, no port named | %d | %.3f s | %.3f s | %.3f s |\n"
        "| %u FTDI adapters on a hub, every check | %d | %.3f s | %.3f s | %.3f s |\n",
        runs, machine.median, machine.worst, MachineTarget, TrayAdapters, runs, hub.median, hub.worst, TrayTarget);
    const bool met = machine.median <= MachineTarget && hub.median <= TrayTarget;
    std::printf("\ntargets (median): %s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
