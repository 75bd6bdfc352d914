// SPDX-License-Identifier: MIT
// quillmar-bench: times whole programming runs through the real serial link
// against quillmar-sim on a pseudo-terminal, next to the floor client that
// makes only the bare calls, and prints the figures as Markdown tables;
// and one quillmar-cli programming a tray of boards at once, each board a
// simulator of its own, against the time of one board; and a station's
// own time per board, boards plugged in one after another.
//
// Every client is a child process whose progress stream (quillmar-cli's
// --progress-fd, on file descriptor 3) the benchmark reads: the flash
// write's progress at 10 % and at 100 % brackets 5529 round trips in the
// steady state, so their spacing gives the time per round trip, and the
// child's scheduler clock read at those two moments gives its CPU time
// over the same stretch.
#include "run/Memories.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program. Child's constructor copies these entries
// into the environment it builds for every process it starts.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The run every client makes: a full flash image and a full EEPROM image,
// both verified.
constexpr const quillmar::MemoryFacts& Flash = quillmar::FactsOf(quillmar::Memory::Flash);
constexpr const quillmar::MemoryFacts& Eeprom = quillmar::FactsOf(quillmar::Memory::Eeprom);
// As long as the flash stream that is read back, so the same figure stands for the data sent in
// HostBytes and for its echo in DeviceBytes.
constexpr unsigned FlashImageSize = Flash.readBack;
// The length of the EEPROM file on disk. The line budget below counts EepromBlock instead, as the
// two come from different facts and need not be equal.
constexpr unsigned EepromImageSize = Eeprom.maxImage;
constexpr unsigned ReadBackSize = Flash.readBack;
// Dereferenced in a constant expression, so a memory without a write block would stop the build
// here rather than go wrong at run time.
constexpr unsigned EepromBlock = *Eeprom.writeBlock;
constexpr unsigned EepromReadBack = Eeprom.readBack;
constexpr double DtrPulseSeconds = 0.200;
constexpr double EraseSeconds = 0.050;  // the simulator's default --erase-ms
// The window's run, from the Start click to its return, against the
// command line's whole run: at most this much, paced and unpaced.
constexpr double PacedWindowTarget = 1.05;
constexpr double UnpacedWindowTarget = 1.02;
// The child's end of its progress stream.
constexpr int ProgressFd = 3;
// Counted from the spawn of one child, whatever that child does: a single programming run, a whole
// tray, or all the runs of the memory test. The station's loop applies the same limit to each
// board instead.
constexpr int RunTimeoutSeconds = 120;
// A tray: this many boards at once, paced at this rate. Its wall time
// against one board's at most these, and its CPU time at most the boards'
// count times one board's.
constexpr unsigned TrayCounts[] = {1, 2, 8, 32};
// The count of 1 has to stay first: PrintTrays takes the first tray as the one board that the
// others are divided by. MeasureTrays starts as many simulators as the largest count.
constexpr long TrayBaud = 19200;
// Pairs of board count and wall-time limit. A count with no entry here, such as 2, still has its
// CPU time checked but has no wall-time target.
constexpr std::pair<unsigned, double> TrayWallTargets[] = {{8, 1.10}, {32, 1.25}};
// The station: this many boards at this rate; what it adds to each board's
// run at most this share of a plain run, or this long, whichever is more.
constexpr int StationBoards = 50;
constexpr long StationBaud = 115200;
// Taken as a share of the plain run's median. With a 2 s run, 5 % is 0.100 s and the fixed 0.150 s
// applies; with a 4 s run, 5 % is 0.200 s and the share applies.
constexpr double StationShareTarget = 0.05;
constexpr double StationSecondsTarget = 0.150;
// The library: a thousand runs in one process leave its memory flat, within
// what the allocator's own bookkeeping may move.
constexpr long MemoryRuns = 1000;
// Compared with the resident size after run 10, not with the first one, so that what the early
// runs allocate once is not counted as growth.
constexpr double MemoryGrowthKibTarget = 256;

// Bytes on the line, each way, for that run.
constexpr unsigned HostBytes = 3    // b i v
    + 3 + 2 + FlashImageSize        // e w f, size, data
    + 2                             // r f
    + 2 + EepromBlock               // w e, block
    + 2                             // r e
    + 1;                            // q
constexpr unsigned DeviceBytes = 3  // greeting replies
    + 2 + 1 + 1 + FlashImageSize    // e twice, w, f, one per data byte
    + 1 + 1 + ReadBackSize          // r, then f and the flash stream
    + 1 + 1 + 1                     // w, e, the block
    + 1 + 1 + EepromReadBack        // r, then e and the EEPROM stream
    + 1;                            // q

// What the line itself needs: every byte at 10 bits, the DTR pulse and the
// erase. Nothing overlaps: each side waits for the other.
double LineSeconds(long baud)
{
    // Ten bits per byte are the start bit, eight data bits and the stop bit. At 19200 baud a byte
    // so takes 10 / 19200 s, about 521 µs. The baud rate must be above zero, so an unpaced run,
    // given elsewhere as 0, has no line time.
    return (HostBytes + DeviceBytes) * 10.0 / static_cast<double>(baud) + DtrPulseSeconds + EraseSeconds;
}

// Paths of the executables, as given on the command line. An empty window or library path means
// that its measurements are left out.
struct Programs {
    std::string sim, cli, floor, window, library;
};

// The order matters: the values index Results, and PrintPaced keeps arrays of two that hold the
// first two clients only. A new client belongs at the end, and Measure's count of rows has to grow
// with it.
enum class Client {
    Cli,
    Floor,
    Window
};

// The names serve both as row labels in the tables and as the subject of error messages.
const char* Name(Client c)
{
    switch (c) {
    case Client::Cli: return "quillmar-cli";
    case Client::Floor: return "floor client";
    case Client::Window: return "window";
    }
    return "?";
}

// One client process, measured once. RunOnce fills in the fields; RunTray sets just the first
// three, so the others stay 0 for a tray and must not be used in a ratio there.
struct Sample {
    double wall = 0;  // spawn to exit, seconds
    double cpu = 0;   // user + system over the whole process, seconds
    double maxRssMb = 0;
    double roundTripUs = 0;   // per flash round trip, between the marks
    double cpuPerByteUs = 0;  // CPU per flash round trip, same stretch
    double run = 0;           // the window: click to return, seconds
};

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The process's time on a CPU so far (user and system), to the nanosecond:
// all its threads', as the window runs the run on one of its own.
std::optional<double> CpuSeconds(pid_t pid)
{
    // With an error code, a process that is already gone gives an empty loop instead of an
    // exception, and the result is then nullopt.
    std::error_code ec;
    unsigned long long total = 0;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long ns = 0;
        // The first number in a thread's schedstat is its time on a CPU in nanoseconds. A thread
        // that ends between the listing and the read fails the extraction and is passed over.
        if (stat >> ns) {
            total += ns;
            any = true;
        }
    }
    // Zero would look like a real reading, so a process with no readable thread is told apart.
    // RunOnce then leaves its CPU figure per round trip at 0.
    if (!any) return std::nullopt;
    return static_cast<double>(total) / 1e9;
}

// Every failed measurement ends here. The exception unwinds through the Child and Simulator
// objects, whose destructors stop their processes, and main turns it into exit status 2.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// Owns one process and the read ends of its pipes. The pid is held from the spawn until Wait or
// Terminate has reaped the process; after that it is -1, so that a number the system may have
// given to another process is never signalled.
class Child {
public:
    // argv[0] must be a path, as posix_spawn does not search PATH. Streams that are not asked for
    // keep -1 as their descriptor, which ReadToTheEnd takes as closed from the start. Standard
    // error goes to /dev/null when not captured, whereas standard output is then inherited.
    Child(const std::vector<std::string>& argv, bool captureStdout, bool captureStderr,
          const std::vector<std::string>& extraEnv = {}, bool captureProgress = false)
    {
        int out[2] = {-1, -1}, err[2] = {-1, -1}, progress[2] = {-1, -1};
        // Close-on-exec keeps both ends of each pipe out of the child and out of children started
        // later. Without it a simulator could hold another child's write end open, and the reader
        // would wait for an end of file that does not come.
        if ((captureStdout && pipe2(out, O_CLOEXEC) != 0) || (captureStderr && pipe2(err, O_CLOEXEC) != 0)
            || (captureProgress && pipe2(progress, O_CLOEXEC) != 0))
            Fail("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The copy that dup2 makes does not carry the close-on-exec flag, so descriptor 1 survives
        // the exec while the pipe's own descriptors are closed by it.
        if (captureStdout) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (captureStderr)
            posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Descriptor 3 has to match the number that RunOnce passes with --progress-fd; both take
        // it from ProgressFd.
        if (captureProgress) posix_spawn_file_actions_adddup2(&actions, progress[1], ProgressFd);

        // The extra entries come first because glibc's getenv returns the first match:
        // QT_QPA_PLATFORM=offscreen so wins over a value inherited from the caller.
        std::vector<std::string> env(extraEnv);
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        // These pointers refer into argv and env, so both have to be complete before the pointers
        // are taken and must stay unchanged until posix_spawn has returned.
        std::vector<char*> args, envp;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        // posix_spawn finds the end of each list by a null pointer.
        args.push_back(nullptr);
        envp.push_back(nullptr);

        // Read before the spawn, so that the wall time includes creating the process and loading
        // its program.
        started_ = Clock::now();
        int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write ends. While it held one, the pipe would still have a
        // writer after the child's exit, and ReadToTheEnd would wait until its time limit. It is
        // done before the error check, so it also happens when the spawn fails.
        if (captureStdout) close(out[1]);
        if (captureStderr) close(err[1]);
        if (captureProgress) close(progress[1]);
        if (error != 0) Fail(argv[0] + ": " + std::strerror(error));
        out_ = out[0];
        err_ = err[0];
        progress_ = progress[0];
    }
    // Reached with a live pid when an exception cuts a measurement short. SIGKILL cannot be
    // ignored, so the wait after it does not hang on a child that is stuck, and no zombie stays
    // behind.
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
        if (progress_ >= 0) close(progress_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    int Out() const { return out_; }
    int Err() const { return err_; }
    int Progress() const { return progress_; }
    Clock::time_point Started() const { return started_; }

    // Reaps the child: its exit status, its resource use and when it ended.
    int Wait(rusage& usage, Clock::time_point& ended)
    {
        int status = 0;
        // A signal can interrupt the wait before the child has ended; only then is it repeated.
        while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {}
        ended = Clock::now();
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The polite way to end a process that would run on by itself, as the simulators do. It waits
    // until the child has gone and does nothing when it has been reaped already.
    void Terminate()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int progress_ = -1;
    Clock::time_point started_;
};

// Feeds whole lines from a pipe to a handler; false at end of file.
class LineReader {
public:
    // Makes one read of at most 4096 bytes, so after a poll that reported the descriptor it does
    // not block. A line split over reads is put together: "ab\ncd" and then "e\n" give "ab" on the
    // first call and "cde" on the second. Text after the last newline is not handed on at end of
    // file.
    bool Pump(int fd, const std::function<void(const std::string&)>& onLine)
    {
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        // An interrupted read is not the end of the stream: true sends the caller back to its
        // poll.
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            onLine(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        return true;
    }

private:
    // The start of a line whose newline has not arrived yet. Each stream needs its own reader, or
    // pieces of two streams would be joined into one line.
    std::string pending_;
};

using LineHandler = std::function<void(const std::string&)>;

// Hands a child's stdout, stderr and progress stream, line by line, to
// their handlers until all close; a child that outlives the run's time
// limit fails the run.
void ReadToTheEnd(const Child& child, const std::string& what, const LineHandler& onOut, const LineHandler& onErr,
                  const LineHandler& onProgress = {})
{
    // Reading all the streams together matters: a child that fills one pipe blocks on its write,
    // and would never close the others if they were read in turn.
    LineReader readers[3];
    const int fds[3] = {child.Out(), child.Err(), child.Progress()};
    const LineHandler* handlers[3] = {&onOut, &onErr, &onProgress};
    bool open[3] = {fds[0] >= 0, fds[1] >= 0, fds[2] >= 0};
    // Measured from the spawn and not from this call, so the limit covers the child's whole life.
    const auto deadline = child.Started() + std::chrono::seconds(RunTimeoutSeconds);
    while (open[0] || open[1] || open[2]) {
        pollfd polled[3];
        // poll skips negative descriptors and leaves their revents at 0, so a stream that has
        // closed keeps its place in the array without waking the loop.
        for (int k = 0; k < 3; ++k) polled[k] = {open[k] ? fds[k] : -1, POLLIN, 0};
        // Checked on every pass. Since poll returns after a second at the latest, a silent child
        // is also caught, up to about a second past the limit; the caller's Child then kills it
        // while the exception unwinds.
        if (Clock::now() > deadline) Fail(what + " did not finish in time");
        // An interrupted poll leaves the zeros set above in revents, so the pass reads nothing and
        // the loop goes round again.
        if (poll(polled, 3, 1000) < 0 && errno != EINTR) Fail("poll");
        // The progress stream first: its marks are timed as they arrive.
        for (int k : {2, 1, 0})
            if (polled[k].revents)
                open[k] = readers[k].Pump(
                    fds[k], *handlers[k] ? *handlers[k] : [](const std::string&) {});
    }
}

// A running quillmar-sim, standing for one board. It is ready for a client once the constructor
// returns, and it is stopped when the object goes out of scope, so its lifetime must enclose every
// run on its port.
class Simulator {
public:
    Simulator(const std::string& program, long baud, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> argv{program};
        // A rate of 0 means unpaced throughout the benchmark: the simulator gets no --baud at all
        // and answers as fast as it can.
        if (baud > 0) argv.insert(argv.end(), {"--baud", std::to_string(baud)});
        argv.insert(argv.end(), more.begin(), more.end());
        // Only the standard output is captured, as that is where the simulator writes its port.
        child_.emplace(argv, true, false);
        LineReader reader;
        pollfd p{child_->Out(), POLLIN, 0};
        // The first line is the path of the pseudo-terminal that clients open. Waiting for it also
        // makes sure that the simulator is up before a client starts.
        while (path_.empty()) {
            if (poll(&p, 1, 10'000) <= 0) Fail("quillmar-sim did not start");
            if (!reader.Pump(child_->Out(), [this](const std::string& line) {
                    if (path_.empty()) path_ = line;
                }))
                Fail("quillmar-sim ended at start-up");
        }
    }
    ~Simulator() { child_->Terminate(); }
    const std::string& Path() const { return path_; }

private:
    std::optional<Child> child_;
    std::string path_;
};

// Paths of the two image files in the temporary directory, not their contents; the clients load
// them on their own.
struct Images {
    std::string flash, eeprom;
};

// Runs one client through the whole job and times it. The progress stream is read while the child
// works: the first flash progress at 10 % or more sets the start mark and the last byte sets the
// end mark, and the differences are divided by the bytes written between them.
Sample RunOnce(const Programs& programs, Client client, const std::string& port, long baud, const Images& images)
{
    // The client still has to open its port at some rate when the simulator is unpaced, so 0
    // becomes 115200 here. The simulator was started without a rate and does not slow down for it.
    const std::string baudText = std::to_string(baud > 0 ? baud : 115200);
    std::vector<std::string> argv;
    std::vector<std::string> env;
    switch (client) {
    case Client::Cli:
        argv = {programs.cli, "--port",   port,          "--baud",   baudText,        "--flash",
                images.flash, "--eeprom", images.eeprom, "--verify", "--progress-fd", std::to_string(ProgressFd)};
        break;
    case Client::Floor: argv = {programs.floor, port, baudText, images.flash, images.eeprom}; break;
    case Client::Window:
        argv = {programs.window, port, baudText, images.flash, images.eeprom};
        env = {"QT_QPA_PLATFORM=offscreen"};
        break;
    }

    // The progress pipe is set up for every client, so that all of them are marked in the same
    // way.
    Child child(argv, true, true, env, true);
    Sample sample;
    std::optional<Clock::time_point> markStart, markEnd;
    std::optional<double> cpuStart, cpuEnd;
    std::uint64_t doneAtStart = 0, doneAtEnd = 0;
    // Other phases report progress too, such as the verify and the EEPROM. The marks may be set
    // only while the latest phase_started named the flash write.
    bool flashWriting = false;
    std::string errText;
    ReadToTheEnd(
        child, Name(client),
        [&](const std::string& line) {
            // The window client prints the time from click to return on its standard output. The
            // prefix is 12 characters long, so the number starts at 12. For the other clients the
            // field stays 0 unless they print such a line.
            if (line.rfind("run-seconds ", 0) == 0) sample.run = std::stod(line.substr(12));
        },
        [&](const std::string& line) { errText += line + "\n"; },
        [&](const std::string& line) {
            // Read before the parsing, so that the work on the JSON does not shift the mark.
            const auto now = Clock::now();
            // With exceptions turned off, a malformed line gives a discarded value, which is not
            // an object. It fails the run below with the text of the line in the message.
            const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
            if (!event.is_object())
                Fail(std::string(Name(client)) + " wrote a progress line that is not JSON: " + line);
            if (event.value("event", "") == "phase_started") {
                flashWriting = event.value("memory", "") == "flash" && event.value("action", "") == "write";
                return;
            }
            if (!flashWriting || event.value("event", "") != "progress") return;
            // A missing total counts as 1, which keeps the division below defined.
            const std::uint64_t done = event.value("done", 0u), total = event.value("total", 1u);
            // Integer division, so the mark falls on the first report that has reached a full 10
            // %: of 1000 bytes, 99 gives 9 and 100 gives 10. The opening stretch is left out of
            // the figures.
            if (!markStart && done * 100 / total >= 10) {
                markStart = now;
                doneAtStart = done;
                // Has to be read while the child is alive, as its /proc entries go with it. Each
                // mark takes the time first and the CPU clock second.
                cpuStart = CpuSeconds(child.Pid());
            } else if (markStart && !markEnd && done == total) {
                // Set only after an earlier report made the start mark. A client that reports the
                // flash in a single step to 100 % gets no end mark, and the run is refused below.
                markEnd = now;
                doneAtEnd = done;
                cpuEnd = CpuSeconds(child.Pid());
            }
        });
    rusage usage{};
    Clock::time_point ended;
    // All the captured streams are closed by now, so the child cannot be held up by a full pipe
    // while it is waited for.
    const int status = child.Wait(usage, ended);
    if (status != 0)
        Fail(std::string(Name(client)) + " failed (exit status " + std::to_string(status) + "):\n" + errText);
    if (!markStart || !markEnd || doneAtEnd <= doneAtStart)
        Fail(std::string(Name(client)) + " reported no flash progress");
    // One round trip per data byte. With 1000 bytes and marks at 100 and 1000 this is 900, and 0.9
    // s between the marks gives 1000 µs per round trip.
    const double marked = static_cast<double>(doneAtEnd - doneAtStart);

    sample.wall = Seconds(ended - child.Started());
    // Covers the whole process with its start-up, unlike the CPU figure per round trip, which
    // covers just the stretch between the marks.
    sample.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    // Linux gives ru_maxrss in KiB, so the result is in MiB.
    sample.maxRssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    sample.roundTripUs = Seconds(*markEnd - *markStart) * 1e6 / marked;
    if (cpuStart && cpuEnd) sample.cpuPerByteUs = (*cpuEnd - *cpuStart) * 1e6 / marked;
    return sample;
}

// The median is what the targets are checked against; the minimum and maximum only show the spread
// in the tables.
struct Stat {
    double median = 0, min = 0, max = 0;
};

// Needs at least one value, as front and back of an empty vector are undefined; main sees to that
// by refusing fewer than one run. Taken by value because sorting would spoil the run order of the
// caller's data, on which the pairing in Ratio depends.
Stat Summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    Stat s;
    s.min = values.front();
    s.max = values.back();
    // An even count takes the mean of the middle two: 1, 2, 3, 4 gives 2.5, while 1, 2, 3 gives 2.
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return s;
}

// Picks one figure out of every sample by a pointer to member, so a single function serves all the
// columns. A client that was not measured has an empty row and must not be passed.
Stat Of(const std::vector<Sample>& samples, double Sample::*field, double scale = 1.0)
{
    std::vector<double> values;
    for (const Sample& s : samples) values.push_back(s.*field * scale);
    return Summarise(values);
}

// Per-run ratios, paired run by run, so that drift over the benchmark
// cancels out.
Stat Ratio(const std::vector<Sample>& a, double Sample::*fa, const std::vector<Sample>& b, double Sample::*fb)
{
    std::vector<double> values;
    // The member access binds tighter than the division. The median is taken over the quotients,
    // which differs from dividing the medians: 2 and 3 over 1 and 2 give 2 and 1.5, median 1.75,
    // while the medians 2.5 and 1.5 would give 1.667. A run without a partner is dropped.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) values.push_back(a[i].*fa / b[i].*fb);
    return Summarise(values);
}

std::string Format(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The unit follows the median only, as in "1.250 s (1.200–1.310)".
std::string Cell(const Stat& s, int decimals, const char* unit = "")
{
    return Format(s.median, decimals) + unit + " (" + Format(s.min, decimals) + "–" + Format(s.max, decimals) + ")";
}

std::string Machine()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "unknown CPU";
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            // The value starts after the colon and one space. The first core's entry is enough; a
            // kernel that lists no model name leaves "unknown CPU".
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname u{};
    uname(&u);
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " + u.sysname + " " + u.release;
}

Images WriteImages(const std::string& dir)
{
    // Fixed seed: every run sends the same bytes.
    std::mt19937 random(20240601);
    // Both files draw on the same generator one after the other, so swapping the calls or changing
    // the flash size changes the EEPROM bytes as well. The standard fixes the sequence of mt19937,
    // so the images are the same on every machine.
    auto write = [&](const std::string& path, unsigned size) {
        std::ofstream file(path, std::ios::binary);
        for (unsigned i = 0; i < size; ++i) file.put(static_cast<char>(random() & 0xFF));
        // Stream errors stick, so one check after the loop covers the opening and the writes
        // before it.
        if (!file) Fail("cannot write " + path);
    };
    Images images{dir + "/flash.bin", dir + "/eeprom.eep"};
    write(images.flash, FlashImageSize);
    write(images.eeprom, EepromImageSize);
    return images;
}

using Results = std::vector<std::vector<Sample>>;  // indexed by Client

// Each configuration on one simulator; the clients take turns run by run.
Results Measure(const Programs& programs, long baud, const std::vector<Client>& clients, int runs, const Images& images)
{
    Simulator sim(programs.sim, baud);
    // One row per Client value, also for clients that are not measured. Their rows stay empty, so
    // a caller may print only the rows it asked for.
    Results results(3);
    for (int i = 0; i < runs; ++i) {
        for (Client c : clients) {
            results[static_cast<int>(c)].push_back(RunOnce(programs, c, sim.Path(), baud, images));
            // The dots go to standard error, which leaves standard output with nothing but the
            // Markdown.
            std::fprintf(stderr, ".");
            // Lets the simulator see the client go and reset the device.
            usleep(50'000);
        }
    }
    std::fprintf(stderr, "\n");
    return results;
}

// One quillmar-cli process programming every port at once.
Sample RunTray(const Programs& programs, const std::vector<std::string>& ports, long baud, const Images& images)
{
    std::vector<std::string> argv{programs.cli};
    for (const std::string& port : ports) argv.insert(argv.end(), {"--port", port});
    argv.insert(argv.end(),
                {"--baud", std::to_string(baud > 0 ? baud : 115200), "--flash", images.flash, "--eeprom", images.eeprom,
                 "--verify"});
    Child child(argv, true, true);
    std::string errText;
    // Standard output is still read and thrown away, since a full pipe would block the tool.
    ReadToTheEnd(
        child, "quillmar-cli on " + std::to_string(ports.size()) + " boards", [](const std::string&) {},
        [&](const std::string& line) { errText += line + "\n"; });
    rusage usage{};
    Clock::time_point ended;
    const int status = child.Wait(usage, ended);
    if (status != 0)
        Fail("quillmar-cli failed on " + std::to_string(ports.size()) + " boards (exit status " + std::to_string(status)
             + "):\n" + errText);
    Sample sample;
    sample.wall = Seconds(ended - child.Started());
    sample.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    sample.maxRssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return sample;
}

// A simulator per board of the largest tray; each tray takes the first of
// them, and the trays take turns run by run. One board is the command as
// a single board runs it.
std::vector<std::vector<Sample>> MeasureTrays(const Programs& programs, long baud, const std::vector<unsigned>& counts,
                                              int runs, const Images& images)
{
    // All simulators run for the whole measurement, even while a small tray uses only the first
    // few. They are held by pointer because a Simulator can be neither copied nor moved.
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<std::string> ports;
    // Starts as many simulators as the largest count, so every tray's range of ports below stays
    // inside the vector. An empty list of counts is not allowed.
    for (unsigned k = 0; k < *std::max_element(counts.begin(), counts.end()); ++k) {
        sims.push_back(std::make_unique<Simulator>(programs.sim, baud));
        ports.push_back(sims.back()->Path());
    }
    std::vector<std::vector<Sample>> results(counts.size());
    for (int i = 0; i < runs; ++i) {
        // Every pass runs each tray once, so results[c][i] and results[0][i] come from the same
        // pass; PrintTrays divides them pair by pair.
        for (std::size_t c = 0; c < counts.size(); ++c) {
            results[c].push_back(RunTray(programs, {ports.begin(), ports.begin() + counts[c]}, baud, images));
            std::fprintf(stderr, ".");
            usleep(50'000);
        }
    }
    std::fprintf(stderr, "\n");
    return results;
}

// What a station adds to a board: from the board's link appearing to its
// PASS line (after the record is committed), less the run's own time that
// the line gives. With no settle: that wait is the user's to choose.
std::vector<double> MeasureStation(const Programs& programs, const Images& images, const std::string& dir)
{
    const std::string hub = dir + "/hub";
    std::filesystem::create_directories(hub);
    // Begins with no records, so that the numbering from --serial-start does not meet units of an
    // earlier run.
    std::filesystem::remove(dir + "/units.db");
    Child station({programs.cli,
                   "--station",
                   "--ports-matching",
                   "path=" + hub + "/unit*",
                   "--baud",
                   std::to_string(StationBaud),
                   "--flash",
                   images.flash,
                   "--eeprom",
                   images.eeprom,
                   "--verify",
                   "--settle",
                   "0",
                   "--records",
                   dir + "/units.db",
                   "--serial-start",
                   "1",
                   "--serial-at",
                   "0",
                   "--units",
                   std::to_string(StationBoards)},
                  true, true);
    // Kept across the boards, as one read can end in the middle of a line or bring lines that
    // belong to the previous board. Those are stored in errText and otherwise passed over.
    LineReader lines;
    std::string errText;
    std::vector<double> overhead;
    for (int k = 0; k < StationBoards; ++k) {
        const std::string name = hub + "/unit" + std::to_string(k);
        Simulator board(programs.sim, StationBaud, {"--link", name});
        // Read once the simulator has given its path, so its own start-up is not charged to the
        // station.
        const Clock::time_point plugged = Clock::now();
        std::optional<double> runSeconds;
        // The colon after the name keeps the numbers apart: "unit1: PASS " does not occur in a
        // line about unit10.
        const std::string pass = name + ": PASS ";
        while (!runSeconds) {
            pollfd p{station.Err(), POLLIN, 0};
            if (Clock::now() - plugged > std::chrono::seconds(RunTimeoutSeconds)) Fail("the station took no board");
            // A second without output only brings the loop back to its time check, and an
            // interrupted poll leaves revents at 0 and does the same.
            if (poll(&p, 1, 1000) < 0 && errno != EINTR) Fail("poll");
            if (p.revents == 0) continue;
            if (!lines.Pump(station.Err(), [&](const std::string& line) {
                    errText += line + "\n";
                    const std::size_t at = line.find(pass);
                    // The last " in " is taken, as the text before it holds a path and may contain
                    // the same word. stod reads the number after it and stops at the unit.
                    const std::size_t in = line.rfind(" in ");
                    if (at != std::string::npos && in != std::string::npos) runSeconds = std::stod(line.substr(in + 4));
                    if (line.find(name + ": FAIL") != std::string::npos) Fail("the station failed a unit:\n" + errText);
                }))
                Fail("the station ended early:\n" + errText);
        }
        // If the PASS line comes 3.10 s after the plugging and gives the run as 3.00 s, the
        // station's share is 0.10 s.
        overhead.push_back(Seconds(Clock::now() - plugged) - *runSeconds);
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");
    rusage usage{};
    Clock::time_point ended;
    // The station is expected to end by itself after the number of boards given with --units, so
    // it is waited for and not told to stop.
    if (const int status = station.Wait(usage, ended); status != 0)
        Fail("the station ended with " + std::to_string(status) + ":\n" + errText);
    return overhead;
}

// One run as a caller sees it: the whole call (a process from its spawn
// to its exit, or a library call), and the run's own time inside it.
struct CallSample {
    double outer = 0;
    double inner = 0;
    double Overhead() const { return outer - inner; }
};

// Needs a real rate, so MeasureCalls turns 0 into 115200 first. The outer time is the life of the
// process and the inner one is the "seconds" value of its JSON result; output that does not parse
// throws and ends the benchmark.
CallSample CliCall(const Programs& programs, const std::string& port, long baud, const Images& images)
{
    Child child({programs.cli, "--port", port, "--baud", std::to_string(baud), "--flash", images.flash, "--eeprom",
                 images.eeprom, "--verify", "--json"},
                true, true);
    std::string out, err;
    ReadToTheEnd(
        child, "quillmar-cli --json", [&](const std::string& line) { out += line + "\n"; },
        [&](const std::string& line) { err += line + "\n"; });
    rusage usage{};
    Clock::time_point ended;
    if (child.Wait(usage, ended) != 0) Fail("quillmar-cli --json failed:\n" + err);
    return {Seconds(ended - child.Started()), nlohmann::json::parse(out)["seconds"].get<double>()};
}

// The helper program times the library call itself and prints both figures, so its own start-up
// does not count, whereas the command line's does. That is the difference the comparison is meant
// to show.
CallSample LibraryCall(const Programs& programs, const std::string& port, long baud, const Images& images)
{
    Child child({programs.library, "run", port, std::to_string(baud), images.flash, images.eeprom}, true, true);
    CallSample sample;
    std::string err;
    ReadToTheEnd(
        child, "quillmar-bench-library",
        [&](const std::string& line) {
            if (line.rfind("call-seconds ", 0) == 0) sample.outer = std::stod(line.substr(13));
            if (line.rfind("run-seconds ", 0) == 0) sample.inner = std::stod(line.substr(12));
        },
        [&](const std::string& line) { err += line + "\n"; });
    rusage usage{};
    Clock::time_point ended;
    // A call takes some time, so an outer time of exactly 0 means that no call-seconds line
    // arrived.
    if (child.Wait(usage, ended) != 0 || sample.outer == 0) Fail("quillmar-bench-library failed:\n" + err);
    return sample;
}

// The command line and the library take turns on one simulator.
std::pair<std::vector<CallSample>, std::vector<CallSample>> MeasureCalls(const Programs& programs, long baud, int runs,
                                                                         const Images& images)
{
    Simulator sim(programs.sim, baud);
    std::vector<CallSample> cli, library;
    for (int i = 0; i < runs; ++i) {
        // The two calls of one pass share an index, and PrintCalls subtracts their overheads in
        // pairs. The pauses let the simulator go back to its idle state between clients.
        cli.push_back(CliCall(programs, sim.Path(), baud > 0 ? baud : 115200, images));
        usleep(50'000);
        library.push_back(LibraryCall(programs, sim.Path(), baud > 0 ? baud : 115200, images));
        usleep(50'000);
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");
    return {cli, library};
}

// Many runs in one library process: its resident memory as they go.
std::vector<std::pair<long, long>> MeasureMemory(const Programs& programs, long runs)
{
    // Unpaced and with a 1 ms erase, because many runs have to fit in the time limit that
    // ReadToTheEnd sets for the whole child. A much larger --memory-runs meets that limit first.
    Simulator sim(programs.sim, 0, {"--erase-ms", "1"});
    Child child({programs.library, "memory", sim.Path(), std::to_string(runs)}, true, true);
    std::vector<std::pair<long, long>> rss;
    std::string err;
    ReadToTheEnd(
        child, "quillmar-bench-library memory",
        [&](const std::string& line) {
            long run = 0, kib = 0;
            // Takes lines such as "rss 10 5120", the run and the resident KiB, and passes over the
            // rest. The list is refused when empty because PrintMemoryFlat reads its first and
            // last entries.
            if (std::sscanf(line.c_str(), "rss %ld %ld", &run, &kib) == 2) rss.emplace_back(run, kib);
        },
        [&](const std::string& line) { err += line + "\n"; });
    rusage usage{};
    Clock::time_point ended;
    if (child.Wait(usage, ended) != 0 || rss.empty()) Fail("quillmar-bench-library memory failed:\n" + err);
    return rss;
}

// One target, met when the value is at most the limit. The floor client's figure is printed beside
// it for comparison and does not affect the outcome.
struct Verdict {
    std::string what;
    double value;
    double limit;
    std::optional<double> floor = std::nullopt;  // the same figure for the floor client
};
using Verdicts = std::vector<Verdict>;

constexpr int CliRow = static_cast<int>(Client::Cli);
constexpr int FloorRow = static_cast<int>(Client::Floor);
constexpr int WindowRow = static_cast<int>(Client::Window);

// The plain runs must have been made at the station's rate, or the share would compare different
// things. The full benchmark passes its 115200-baud results for this.
void PrintStation(const std::vector<double>& overhead, const Results& plain, Verdicts& verdicts)
{
    const Stat run = Of(plain[static_cast<int>(Client::Cli)], &Sample::wall);
    const Stat added = Summarise(overhead);
    const double limit = std::max(StationShareTarget * run.median, StationSecondsTarget);
    std::printf(
        "\nThe station: %d boards plugged in one after another, each a simulator paced at %ld baud,\n"
        "numbered and recorded; what it adds to each unit (finding the port, taking the number, the\n"
        "record), against one plain run of quillmar-cli\n\n",
        StationBoards, StationBaud);
    std::printf("| Plain run | Station's own time per unit | share of the plain run |\n|---|---|---|\n");
    // The strings behind c_str are temporaries that live until the end of the statement, so they
    // may be passed to printf but not kept. The other tables rely on the same rule.
    std::printf("| %s | %s | %s |\n", Cell(run, 3, " s").c_str(), Cell(added, 3, " s").c_str(),
                Format(100 * added.median / run.median, 1).append(" %").c_str());
    verdicts.push_back({"station's own time per unit (s)", added.median, limit});
}

// Sets the wall time against what the bytes, the DTR pulse and the erase need at least. A ratio of
// 1.000 would mean that the client added nothing. It reads the rows of the first two clients only.
void PrintPaced(const Results& slow, const Results& fast, Verdicts& verdicts)
{
    const std::pair<long, const Results*> rows[] = {{19200, &slow}, {115200, &fast}};
    std::printf("\nPaced by the simulator: the whole run, wall time against the line's own time\n\n");
    std::printf("| Baud | Line time | quillmar-cli | ratio | CPU / wall | floor client | ratio | CPU / wall |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const auto& [baud, r] : rows) {
        const double line = LineSeconds(baud);
        std::vector<double> ratio[2], cpuShare[2];
        for (int c : {CliRow, FloorRow}) {
            for (const Sample& s : (*r)[c]) {
                // The line time is one fixed figure per rate, so here the wall times are divided
                // one by one and the quotients summarised.
                ratio[c].push_back(s.wall / line);
                cpuShare[c].push_back(100 * s.cpu / s.wall);
            }
        }
        std::printf("| %ld | %.3f s | %s | %s | %s | %s | %s | %s |\n", baud, line,
                    Cell(Of((*r)[CliRow], &Sample::wall), 3, " s").c_str(), Cell(Summarise(ratio[CliRow]), 3).c_str(),
                    Cell(Summarise(cpuShare[CliRow]), 2, " %").c_str(),
                    Cell(Of((*r)[FloorRow], &Sample::wall), 3, " s").c_str(),
                    Cell(Summarise(ratio[FloorRow]), 3).c_str(), Cell(Summarise(cpuShare[FloorRow]), 2, " %").c_str());
        // The ratio has a target at 19200 baud only; at 115200 it is just printed. The CPU share
        // below is checked at both rates.
        if (baud == 19200)
            verdicts.push_back({"paced ratio at 19200 baud", Summarise(ratio[CliRow]).median, 1.05,
                                Summarise(ratio[FloorRow]).median});
        verdicts.push_back({"CPU / wall at " + std::to_string(baud) + " baud (%)", Summarise(cpuShare[CliRow]).median,
                            5, Summarise(cpuShare[FloorRow]).median});
    }

    std::printf("\nPaced: one flash round trip, against the line's two bytes\n\n");
    std::printf("| Baud | Line | quillmar-cli | floor client | tool / floor |\n|---|---|---|---|---|\n");
    for (const auto& [baud, r] : rows) {
        // Two bytes of ten bits, in microseconds: 10e6 is 10 bits times a million. At 19200 baud
        // this gives 1041.7 µs, at 115200 baud 173.6 µs.
        std::printf("| %ld | %.1f µs | %s | %s | %s |\n", baud, 2 * 10e6 / static_cast<double>(baud),
                    Cell(Of((*r)[CliRow], &Sample::roundTripUs), 1, " µs").c_str(),
                    Cell(Of((*r)[FloorRow], &Sample::roundTripUs), 1, " µs").c_str(),
                    Cell(Ratio((*r)[CliRow], &Sample::roundTripUs, (*r)[FloorRow], &Sample::roundTripUs), 3).c_str());
    }
}

void PrintUnpaced(const Results& unpaced, bool window, int runs, Verdicts& verdicts)
{
    std::printf("\nUnpaced: the flash write, per round trip (write, drain, reply wait, read), %d runs\n\n", runs);
    std::printf("| Client | µs per round trip | CPU µs per round trip | whole run | whole run CPU |\n");
    std::printf("|---|---|---|---|---|\n");
    std::vector<int> rows{CliRow, FloorRow};
    // Without a window program its row of results is empty and could not be summarised.
    if (window) rows.push_back(WindowRow);
    for (int c : rows) {
        std::printf("| %s | %s | %s | %s | %s |\n", Name(static_cast<Client>(c)),
                    Cell(Of(unpaced[c], &Sample::roundTripUs), 1).c_str(),
                    Cell(Of(unpaced[c], &Sample::cpuPerByteUs), 1).c_str(),
                    Cell(Of(unpaced[c], &Sample::wall), 3, " s").c_str(),
                    Cell(Of(unpaced[c], &Sample::cpu), 3, " s").c_str());
    }
    // Paired by run against the floor client, which takes out what the system calls and the
    // simulator cost both. Only the round trip has a target; the CPU ratio is for information.
    const Stat trip = Ratio(unpaced[CliRow], &Sample::roundTripUs, unpaced[FloorRow], &Sample::roundTripUs);
    const Stat cpu = Ratio(unpaced[CliRow], &Sample::cpuPerByteUs, unpaced[FloorRow], &Sample::cpuPerByteUs);
    std::printf("| tool / floor | %s | %s | | |\n", Cell(trip, 3).c_str(), Cell(cpu, 3).c_str());
    verdicts.push_back({"tool / floor, unpaced round trip", trip.median, 1.10});
}

// One line of the window's table. The results must hold runs of both the window and the command
// line, which the full benchmark's 115200-baud ones do not.
struct WindowTableRow {
    const char* label;
    const Results* results;
    double target;  // window / command line, at most
};

void PrintWindow(const std::vector<WindowTableRow>& rows, Verdicts& verdicts)
{
    std::printf(
        "\nThrough the window (TForm_main, offscreen): the run from the Start click to its return,\n"
        "against quillmar-cli's whole process in the same run\n\n");
    std::printf(
        "| Pacing | quillmar-cli | window run | ratio | window process, with start-up | "
        "round trip, window / cli |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const auto& [label, r, target] : rows) {
        // Unlike things on purpose: the window's run leaves out its start-up, while the command
        // line's wall time includes its own. The column with the window's whole process shows the
        // start-up.
        const Stat ratio = Ratio((*r)[WindowRow], &Sample::run, (*r)[CliRow], &Sample::wall);
        std::printf("| %s | %s | %s | %s | %s | %s |\n", label, Cell(Of((*r)[CliRow], &Sample::wall), 3, " s").c_str(),
                    Cell(Of((*r)[WindowRow], &Sample::run), 3, " s").c_str(), Cell(ratio, 3).c_str(),
                    Cell(Of((*r)[WindowRow], &Sample::wall), 3, " s").c_str(),
                    Cell(Ratio((*r)[WindowRow], &Sample::roundTripUs, (*r)[CliRow], &Sample::roundTripUs), 3).c_str());
        verdicts.push_back({std::string("window / command line, ") + label, ratio.median, target});
    }
}

void PrintMemory(const Results& r, bool window)
{
    std::printf("\nPeak memory (max RSS), 19200-baud run\n\n");
    std::printf("| quillmar-cli | window | floor client |\n|---|---|---|\n");
    std::printf("| %s | %s | %s |\n", Cell(Of(r[CliRow], &Sample::maxRssMb), 1, " MiB").c_str(),
                window ? Cell(Of(r[WindowRow], &Sample::maxRssMb), 1, " MiB").c_str() : "not built",
                Cell(Of(r[FloorRow], &Sample::maxRssMb), 1, " MiB").c_str());
}

// Expects the first count to be 1. With a null verdicts pointer only the table is printed and no
// targets are set.
void PrintTrays(const std::vector<unsigned>& counts, const std::vector<std::vector<Sample>>& trays, long baud, int runs,
                Verdicts* verdicts)
{
    std::printf(
        "\nSeveral boards at once: one quillmar-cli, a simulator per board %s, a %u-byte flash and a\n"
        "%u-byte EEPROM image on each, both verified; against one board (the first row), %d runs\n\n",
        baud > 0 ? ("paced at " + std::to_string(baud) + " baud").c_str() : "unpaced", FlashImageSize, EepromImageSize,
        runs);
    std::printf("| Boards | Wall time | × one board | CPU time | CPU / (boards × one board's) | Peak memory |\n");
    std::printf("|---|---|---|---|---|---|\n");
    const std::vector<Sample>& one = trays.front();
    for (std::size_t c = 0; c < counts.size(); ++c) {
        std::vector<double> wallRatio, cpuRatio;
        for (std::size_t i = 0; i < trays[c].size() && i < one.size(); ++i) {
            wallRatio.push_back(trays[c][i].wall / one[i].wall);
            // The CPU time of a tray over that of as many single runs: 8 boards taking 0.6 s
            // against 0.1 s for one give 0.6 / 0.8 = 0.75. At most 1 means that sharing a process
            // costs no more than separate ones.
            cpuRatio.push_back(trays[c][i].cpu / (counts[c] * one[i].cpu));
        }
        const Stat wall = Summarise(wallRatio), cpu = Summarise(cpuRatio);
        std::printf("| %u | %s | %s | %s | %s | %s |\n", counts[c], Cell(Of(trays[c], &Sample::wall), 3, " s").c_str(),
                    Cell(wall, 3).c_str(), Cell(Of(trays[c], &Sample::cpu), 3, " s").c_str(), Cell(cpu, 3).c_str(),
                    Cell(Of(trays[c], &Sample::maxRssMb), 1, " MiB").c_str());
        // One board measured against itself gives 1 whatever happens, so it sets no target.
        if (verdicts == nullptr || counts[c] == 1) continue;
        for (const auto& [boards, target] : TrayWallTargets)
            if (boards == counts[c])
                verdicts->push_back({std::to_string(boards) + " boards' wall time / one board's", wall.median, target});
        verdicts->push_back(
            {std::to_string(counts[c]) + " boards' CPU time / (" + std::to_string(counts[c]) + " × one board's)",
             cpu.median, 1.0});
    }
}

// Call overhead: what a call costs beyond its run, against the command
// line's process beyond its own run.
void PrintCalls(
    const std::vector<std::pair<std::string, std::pair<std::vector<CallSample>, std::vector<CallSample>>>>& rows,
    Verdicts& verdicts)
{
    std::printf(
        "\nThrough the library (libquillmar's quillmar_run): a call's time beyond its run's own (the result's\n"
        "seconds), against quillmar-cli's process beyond its run; a full flash and EEPROM image, verified\n\n");
    std::printf(
        "| Pacing | quillmar-cli process | its run | overhead | library call | its run | overhead | "
        "overhead / run |\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& [label, pair] : rows) {
        const auto& [cli, library] = pair;
        // The overheads are in milliseconds, the share in percent and the other times in seconds.
        // A call of 4.02 s around a run of 4.00 s has an overhead of 20 ms and a share of 0.5 %.
        std::vector<double> cliOuter, cliInner, cliOver, libOuter, libInner, libOver, share, over;
        for (std::size_t i = 0; i < cli.size() && i < library.size(); ++i) {
            cliOuter.push_back(cli[i].outer);
            cliInner.push_back(cli[i].inner);
            cliOver.push_back(cli[i].Overhead() * 1000);
            libOuter.push_back(library[i].outer);
            libInner.push_back(library[i].inner);
            libOver.push_back(library[i].Overhead() * 1000);
            share.push_back(100 * library[i].Overhead() / library[i].inner);
            // Negative when the library adds less than the command line: 20 ms against 35 ms gives
            // -15 ms. The limit of 0 so asks that the library's overhead is not the larger one.
            // This figure appears among the targets only.
            over.push_back((library[i].Overhead() - cli[i].Overhead()) * 1000);
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", label.c_str(),
                    Cell(Summarise(cliOuter), 3, " s").c_str(), Cell(Summarise(cliInner), 3, " s").c_str(),
                    Cell(Summarise(cliOver), 1, " ms").c_str(), Cell(Summarise(libOuter), 3, " s").c_str(),
                    Cell(Summarise(libInner), 3, " s").c_str(), Cell(Summarise(libOver), 1, " ms").c_str(),
                    Cell(Summarise(share), 2, " %").c_str());
        verdicts.push_back({"library call's overhead / its run, " + label + " (%)", Summarise(share).median, 2.0});
        verdicts.push_back(
            {"library call's overhead less the command line's, " + label + " (ms)", Summarise(over).median, 0.0});
    }
}

// Memory over many runs in one process: flat once warm (the tenth run).
void PrintMemoryFlat(const std::vector<std::pair<long, long>>& rss, Verdicts& verdicts)
{
    std::printf(
        "\nThe library's memory over %ld runs in one process (write and verify, then read back, in turn;\n"
        "images as bytes), resident set after each\n\n| Runs | Resident |\n|---|---|\n",
        rss.back().first);
    // Falls back on the first reading in case none is reported for run 10.
    long warm = rss.front().second;
    for (const auto& [run, kib] : rss) {
        std::printf("| %ld | %ld KiB |\n", run, kib);
        if (run == 10) warm = kib;
    }
    // A process that shrank gives a negative growth, which counts as met.
    verdicts.push_back({"library's growth from run 10 to run " + std::to_string(rss.back().first) + " (KiB)",
                        static_cast<double>(rss.back().second - warm), MemoryGrowthKibTarget});
}

// True when every target is met.
bool PrintVerdicts(const Verdicts& verdicts)
{
    bool all = true;
    std::printf("\nTargets\n\n");
    for (const Verdict& v : verdicts) {
        const bool met = v.value <= v.limit;
        all = all && met;
        const std::string floor = v.floor ? " (floor client " + Format(*v.floor, 3) + ")" : "";
        std::printf("- %s: %s%s, at most %s: %s\n", v.what.c_str(), Format(v.value, 3).c_str(), floor.c_str(),
                    Format(v.limit, 2).c_str(), met ? "met" : "MISSED");
    }
    return all;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: quillmar-bench --sim PATH --cli PATH --floor PATH [--window PATH] [--library PATH]\n"
                 "                      [--runs N] [--memory-runs N]\n"
                 "                      [--unpaced-only | --boards-only | --station-only | --library-only]\n"
                 "  Paced figures take N runs each (default 5), unpaced ones 3N;\n"
                 "  --unpaced-only measures only those, N runs each, and trays of 1 and 2 boards unpaced;\n"
                 "  --boards-only only the trays of 1, 2, 8 and 32 boards at 19200 baud;\n"
                 "  --station-only only the station's 50 units at 115200 baud;\n"
                 "  --library-only only the library's call overhead (unpaced and at 115200 baud) and its\n"
                 "  memory over --memory-runs runs in one process (default 1000).\n");
}

}  // namespace

// Exit status 0 means that every target was met, 1 that one was missed or that no temporary
// directory could be made, and 2 that the arguments were wrong or a measurement failed. In each
// mode the measuring comes before the first table, so a failed run leaves no half-printed report.
int main(int argc, char** argv)
{
    Programs programs;
    int runs = 5;
    bool unpacedOnly = false, boardsOnly = false, stationOnly = false, libraryOnly = false;
    long memoryRuns = MemoryRuns;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the argument after the option, so the loop does not read that value as an
        // option of its own. It ends the program when the option is the last word.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--sim")
            programs.sim = value();
        else if (arg == "--cli")
            programs.cli = value();
        else if (arg == "--floor")
            programs.floor = value();
        else if (arg == "--window")
            programs.window = value();
        else if (arg == "--library")
            programs.library = value();
        else if (arg == "--memory-runs")
            memoryRuns = std::atol(value().c_str());
        else if (arg == "--library-only")
            libraryOnly = true;
        else if (arg == "--runs")
            runs = std::atoi(value().c_str());
        else if (arg == "--unpaced-only")
            unpacedOnly = true;
        else if (arg == "--boards-only")
            boardsOnly = true;
        else if (arg == "--station-only")
            stationOnly = true;
        else {
            Usage();
            return 2;
        }
    }
    // atoi and atol give 0 for text that is no number, which the lower bounds refuse. Ten is the
    // least for the memory runs because run 10 is the baseline. The four flags are added up as
    // numbers: a sum above 1 means that two modes were asked for.
    if (programs.sim.empty() || programs.cli.empty() || programs.floor.empty() || runs < 1 || memoryRuns < 10
        || unpacedOnly + boardsOnly + stationOnly + libraryOnly > 1 || (libraryOnly && programs.library.empty())) {
        Usage();
        return 2;
    }

    std::string dirTemplate = (std::filesystem::temp_directory_path() / "quillmar-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string itself, so the final name is known only after the
    // call.
    if (mkdtemp(dirTemplate.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    int status = 0;
    try {
        const Images images = WriteImages(dir);
        const std::vector<unsigned> trayCounts(std::begin(TrayCounts), std::end(TrayCounts));
        // Collects the targets of all the tables. The closure that measureLibrary returns refers
        // to it, so it must outlive that closure.
        Verdicts verdicts;
        const bool window = !programs.window.empty();
        std::vector<Client> all{Client::Cli, Client::Floor};
        if (window) all.push_back(Client::Window);

        // Cheap and the noisiest, so it gets three times the runs in the
        // full table.
        const int unpacedRuns = unpacedOnly ? runs : 3 * runs;
        const bool library = !programs.library.empty();
        // Measures at once but returns a function that prints later, so that the library's tables
        // can follow the others. The results are copied into that function, since the variables
        // here are gone when it runs.
        const auto measureLibrary = [&] {
            std::fprintf(stderr, "the library unpaced ");
            auto unpaced = MeasureCalls(programs, 0, runs, images);
            std::fprintf(stderr, "the library at 115200 baud ");
            auto paced = MeasureCalls(programs, 115200, runs, images);
            std::fprintf(stderr, "the library's memory over %ld runs\n", memoryRuns);
            const auto rss = MeasureMemory(programs, memoryRuns);
            return [&verdicts, unpaced, paced, rss] {
                PrintCalls({{"unpaced", unpaced}, {"115200 baud", paced}}, verdicts);
                PrintMemoryFlat(rss, verdicts);
            };
        };
        if (libraryOnly) {
            const auto print = measureLibrary();
            std::printf("Machine: %s. Each figure: median (min–max) of %d runs.\n", Machine().c_str(), runs);
            print();
        } else if (stationOnly) {
            std::fprintf(stderr, "%ld baud ", StationBaud);
            // The station is compared with the command line only, so the other rows stay empty.
            const Results plain = Measure(programs, StationBaud, {Client::Cli}, runs, images);
            std::fprintf(stderr, "the station ");
            const std::vector<double> station = MeasureStation(programs, images, dir);
            std::printf("Machine: %s. Each figure: median (min–max).\n", Machine().c_str());
            PrintStation(station, plain, verdicts);
        } else if (boardsOnly) {
            std::fprintf(stderr, "boards at %ld baud ", TrayBaud);
            const auto trays = MeasureTrays(programs, TrayBaud, trayCounts, runs, images);
            std::printf("Machine: %s. Each figure: median (min–max) of %d runs.\n", Machine().c_str(), runs);
            PrintTrays(trayCounts, trays, TrayBaud, runs, &verdicts);
        } else if (unpacedOnly) {
            std::fprintf(stderr, "unpaced ");
            const Results unpaced = Measure(programs, 0, all, unpacedRuns, images);
            std::fprintf(stderr, "boards unpaced ");
            const std::vector<unsigned> few = {1, 2};
            const auto trays = MeasureTrays(programs, 0, few, runs, images);
            std::printf("Machine: %s.\n", Machine().c_str());
            PrintUnpaced(unpaced, window, unpacedRuns, verdicts);
            if (window) PrintWindow({{"unpaced", &unpaced, UnpacedWindowTarget}}, verdicts);
            // Unpaced, a tray's boards share the machine's cores: no target.
            PrintTrays(few, trays, 0, runs, nullptr);
        } else {
            std::fprintf(stderr, "unpaced ");
            // Each Measure call has simulators of its own, which end before the next begins, so
            // the settings do not run at the same time.
            const Results unpaced = Measure(programs, 0, all, unpacedRuns, images);
            std::fprintf(stderr, "115200 baud ");
            // Without the window, even when it was built: its table uses the unpaced and the
            // 19200-baud results, and this row stays empty.
            const Results fast = Measure(programs, 115200, {Client::Cli, Client::Floor}, runs, images);
            std::fprintf(stderr, "19200 baud ");
            const Results slow = Measure(programs, 19200, all, runs, images);
            std::fprintf(stderr, "boards at %ld baud ", TrayBaud);
            const auto trays = MeasureTrays(programs, TrayBaud, trayCounts, runs, images);
            std::fprintf(stderr, "the station ");
            const std::vector<double> station = MeasureStation(programs, images, dir);
            // Starts as a function that does nothing, so the call at the end of the report needs
            // no test for the library.
            std::function<void()> printLibrary = [] {};
            if (library) printLibrary = measureLibrary();

            std::printf("Machine: %s. Each figure: median (min–max) of %d runs.\n", Machine().c_str(), runs);
            PrintPaced(slow, fast, verdicts);
            PrintUnpaced(unpaced, window, unpacedRuns, verdicts);
            if (window)
                PrintWindow({{"19200 baud", &slow, PacedWindowTarget}, {"unpaced", &unpaced, UnpacedWindowTarget}},
                            verdicts);
            PrintMemory(slow, window);
            PrintTrays(trayCounts, trays, TrayBaud, runs, &verdicts);
            // The 115200-baud runs double as the station's plain run, as StationBaud is the same
            // rate.
            PrintStation(station, fast, verdicts);
            printLibrary();
        }
        if (!PrintVerdicts(verdicts)) status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "\nquillmar-bench: %s\n", e.what());
        status = 2;
    }
    // Reached after success, missed targets and failures alike. It takes the images, the hub
    // directory and the station's records with it.
    std::filesystem::remove_all(dir);
    return status;
}
